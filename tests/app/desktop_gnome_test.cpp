// What the program finds on a real headless GNOME Shell 43, with its extension enabled and
// without it.
#include <filesystem>

#include <gtest/gtest.h>

#include "app/desktop.hpp"
#include "support/gnome_shell.hpp"

namespace tavrel::app {
namespace {

using D = Desktop;

TEST(DesktopOnGnome, TheExtensionServesEveryCapabilityAndWithoutItTheUserIsTold) {
    const struct {
        const char* name;
        bool extension;
        // The first case leaves out the last field, which keeps its default; the second sets it to
        // true, beside the X11 backends.
        Desktop desktop;
    } cases[] = {
        {"with the extension",
         true,
         {D::Vesk::ShellOverlay, D::Keys::ShellExtension, D::Typing::ShellExtension,
          D::Focus::ShellExtension, D::Selection::ShellExtension}},
        {"without it",
         false,
         {D::Vesk::X11Window, D::Keys::X11Grabs, D::Typing::Xtest, D::Focus::X11, D::Selection::X11,
          true}},
    };
    for (const auto& c : cases) {
        std::vector<std::filesystem::path> extensions;
        if (c.extension) extensions.emplace_back(TAVREL_GNOME_EXTENSION);
        // The link resolves to the running test binary's own path. The shell belongs to this pass
        // of the loop, so it is still held while the desktop is probed and is released before the
        // next case starts another.
        auto gnome =
            test::HeadlessGnome::start(extensions, std::filesystem::read_symlink("/proc/self/exe"));
        // Without a shell the probe would have nothing meaningful to find, so the test stops here
        // with the whole chain of errors.
        ASSERT_TRUE(gnome) << gnome.error().chain();
        const Desktop found = probe_desktop();
        EXPECT_EQ(found, c.desktop) << c.name << ": " << describe(found);
    }
}

}  // namespace
}  // namespace tavrel::app
