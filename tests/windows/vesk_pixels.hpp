#pragma once

#include <array>
#include <filesystem>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

// Colours of the vesk read off the screen, by the suites that check what reaches it.
namespace tavrel::test {

using Rgb = std::array<int, 3>;

// The body's colour in each look: the base colour mixed 12% toward the look's mid tone.
Rgb body_colour(Rgb mid);

bool near(Rgb a, Rgb b, int tolerance);

std::string text(Rgb c);

// A grab of the screen's pixels around a point.
class Shot {
  public:
    // Of the X display's root window.
    Shot(int x, int y, int w, int h);
    // A screenshot of the whole screen in a file (a compositor's, say).
    explicit Shot(const std::filesystem::path& image);
    ~Shot() {
        if (pixels_) g_object_unref(pixels_);
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    bool valid() const { return pixels_ != nullptr; }
    // The colour at a point of the screen inside the grab.
    Rgb at(int x, int y) const;
    // The most frequent colour within `radius` of a point: the body's, where the glyph, which
    // covers less than half of the disc however it turns, is not.
    Rgb commonest(double cx, double cy, double radius) const;
    // How many pixels of the ring between two radii are not the desktop's.
    int marked(double cx, double cy, double inner, double outer, Rgb desktop) const;
    // Under TAVREL_ARTIFACTS, as `name`.png.
    void save(const std::string& name) const;

  private:
    int left_, top_;
    GdkPixbuf* pixels_;
};

}  // namespace tavrel::test
