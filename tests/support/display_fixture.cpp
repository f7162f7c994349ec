/*
 * Registers a GoogleTest environment that holds a private display from before the first test until
 * after the last, and gives tests a way to look at the screen and to send it input. Without the
 * display the program exits with status 1 before a test runs.
 */
#include "support/display_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "support/private_display.hpp"

namespace tavrel::test {
namespace {

class DisplayFixture : public ::testing::Environment {
  public:
    void SetUp() override {
        auto display = PrivateDisplay::start(1280, 800);
        // A test that cannot have its display must fail, not be skipped.
        if (!display) {
            std::fprintf(stderr, "%s\n", display.error().chain().c_str());
            std::exit(1);
        }
        display_ = std::move(*display);
        // Overwrite is 0, so a value set outside wins.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    }
    void TearDown() override { display_.reset(); }

  private:
    std::unique_ptr<PrivateDisplay> display_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayFixture);

}  // namespace

std::array<int, 3> screen_pixel(int x, int y) {
    g_autoptr(GdkPixbuf) pixel =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    // Real components are bytes from 0 to 255, so -1 cannot be mistaken for a colour.
    if (!pixel) return {-1, -1, -1};
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    return {p[0], p[1], p[2]};
}

bool xdotool(std::vector<std::string> args) {
    // The pointers lead into args, taken by value so the strings are writable and outlive the
    // call.
    std::vector<char*> argv{const_cast<char*>("xdotool")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = -1;
    // A successful spawn only means the program ran; the second check turns a non-zero exit into
    // false. It comes second because status is filled in only by the first.
    return g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                        nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

}  // namespace tavrel::test
