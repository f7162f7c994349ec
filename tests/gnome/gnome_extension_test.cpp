// Tavrel's Shell extension in a real headless GNOME Shell, called by this test program, which
// the extension is told to trust.
#include <gtest/gtest.h>

#include "support/gnome_shell.hpp"

namespace tavrel::test {
namespace {

class GnomeExtension : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = HeadlessGnome::start({TAVREL_GNOME_EXTENSION},
                                            std::filesystem::read_symlink("/proc/self/exe"));
        ASSERT_TRUE(started) << started.error().chain();
        gnome = started->release();
    }
    static void TearDownTestSuite() {
        delete gnome;
        gnome = nullptr;
    }

    static inline HeadlessGnome* gnome = nullptr;
};

// Any client of the session bus may call: the extension answers Tavrel alone.
TEST_F(GnomeExtension, RefusesOtherPrograms) {
    const std::string reply = output_of(
        "gdbus call --session -d example.tavrel.desktop.Shell -o /example/tavrel/desktop/Shell "
        "-m example.tavrel.desktop.Shell1.FocusedWindow 2>&1 || true");
    EXPECT_TRUE(
        reply.contains("example.tavrel.desktop.Shell1.Error.NotTavrel: only Tavrel may call this"))
        << reply;
}

}  // namespace
}  // namespace tavrel::test
