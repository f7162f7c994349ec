/*
 * Turns screen pixels into figures a test can compare: a single colour, the commonest colour of a
 * disc, or a count of changed pixels in a ring. A Shot holds a GdkPixbuf, grabbed from the X root
 * window or read from an image, along with the screen position of its top-left pixel, so callers
 * pass screen coordinates in both cases. Pixels may be read only when valid() holds and the point
 * lies inside the grab.
 */
#include "windows/vesk_pixels.hpp"

#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>

#include <fmt/format.h>
#include <gdk/gdk.h>

namespace tavrel::test {

Rgb body_colour(Rgb mid) {
    const Rgb base{47, 55, 64};
    Rgb body;
    // For the mid tone {94, 213, 220} this gives 52.64, 73.96 and 82.72, rounded to {53, 74, 83}.
    for (int c = 0; c < 3; ++c)
        body[c] = static_cast<int>(std::lround(base[c] + (mid[c] - base[c]) * 0.12));
    return body;
}

bool near(Rgb a, Rgb b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

std::string text(Rgb c) {
    return fmt::format("{},{},{}", c[0], c[1], c[2]);
}

Shot::Shot(int x, int y, int w, int h)
    : left_(x),
      top_(y),
      pixels_(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h)) {}

Shot::Shot(const std::filesystem::path& image)
    : left_(0), top_(0), pixels_(gdk_pixbuf_new_from_file(image.c_str(), nullptr)) {}

Rgb Shot::at(int x, int y) const {
    const int stride = gdk_pixbuf_get_rowstride(pixels_);
    const int channels = gdk_pixbuf_get_n_channels(pixels_);
    // Rows lie a stride apart, which can exceed width times channels because of padding; stepping
    // by the channel count also passes over an alpha byte.
    const guchar* p = gdk_pixbuf_get_pixels(pixels_) + (y - top_) * stride + (x - left_) * channels;
    return {p[0], p[1], p[2]};
}

Rgb Shot::commonest(double cx, double cy, double radius) const {
    std::map<Rgb, int> counts;
    for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y)
        for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x)
            if (std::hypot(x - cx, y - cy) < radius) ++counts[at(x, y)];
    // Stays {-1, -1, -1} when the disc holds no pixel, which matches no real colour.
    Rgb best{-1, -1, -1};
    int most = 0;
    for (const auto& [colour, n] : counts)
        if (n > most) std::tie(best, most) = std::tie(colour, n);
    return best;
}

int Shot::marked(double cx, double cy, double inner, double outer, Rgb desktop) const {
    int n = 0;
    for (int y = static_cast<int>(cy - outer); y <= static_cast<int>(cy + outer); ++y)
        for (int x = static_cast<int>(cx - outer); x <= static_cast<int>(cx + outer); ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // The inner radius counts and the outer does not; the colour must match exactly, so
            // even a faintly blended pixel is marked.
            if (d >= inner && d < outer && at(x, y) != desktop) ++n;
        }
    return n;
}

void Shot::save(const std::string& name) const {
    std::filesystem::create_directories(TAVREL_ARTIFACTS);
    const std::string file = std::string(TAVREL_ARTIFACTS) + "/" + name + ".png";
    gdk_pixbuf_save(pixels_, file.c_str(), "png", nullptr, nullptr);
}

}  // namespace tavrel::test
