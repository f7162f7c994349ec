// The whole product on a headless GNOME Shell 43 with the program's own Shell extension: the real
// program and the real local server, the program's windows native Wayland ones, the vesk a plain
// window the extension keeps above, the keys bound by the extension (pressed on the tests'
// keyboard in the Shell), typing, the focused window and the primary selection through the
// extension.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/native_suite.hpp"
#include "support/entry.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

#include <X11/keysym.h>  // last: its macros clash with the headers above

namespace tavrel {
namespace {

using namespace std::chrono_literals;

// The Shell does not focus a window mapped after the user typed elsewhere: the user then
// clicks it, as this does for the window titled `title` until it has the focus (while the
// suite's entry window waits for it).
class Activator {
  public:
    Activator(test::HeadlessGnome& gnome, std::string title)
        : thread_([&gnome, title = std::move(title)](std::stop_token stop) {
              const std::string script =
                  "const w = global.get_window_actors().map(a => a.meta_window)"
                  ".find(w => w.get_title() === '" +
                  title +
                  "');"
                  "if (w && global.display.focus_window !== w) "
                  "w.activate(global.get_current_time());"
                  "global.display.focus_window === w";
              for (int i = 0; i < 100 && !stop.stop_requested(); ++i) {
                  if (gnome.eval(script).value_or("") == "true") return;
                  std::this_thread::sleep_for(100ms);
              }
          }) {}

  private:
    std::jthread thread_;
};

class OnGnome : public e2e::NativeSuite {
  protected:
    static void SetUpTestSuite() {
        start(e2e::SessionDesktop{.kind = e2e::SessionDesktop::Kind::Gnome});
    }
};

TEST_F(OnGnome, StartsWithEachCapabilityOnTheShellExtension) {
    const std::string all = test::read_file(session->dir() / "program.log");
    EXPECT_TRUE(all.contains(
        "backends: vesk Wayland window the GNOME Shell extension keeps above, keys the GNOME "
        "Shell extension, typing the GNOME Shell extension, focus the GNOME Shell extension, "
        "selection the GNOME Shell extension"))
        << all;
    EXPECT_TRUE(all.contains("the GNOME Shell keeps the vesk above the other windows")) << all;
    // As the Shell stacks it.
    const auto above = session->gnome().eval(
        "global.get_window_actors().map(a => a.meta_window)"
        ".find(w => w.get_title() === 'Tavrel').is_above()");
    ASSERT_TRUE(above) << above.error().chain();
    EXPECT_EQ(*above, "true");
}

// The talk key, pressed and released in the Shell, starts a turn with the focused native window
// and the primary selection as its context: the reply reads the selection back.
TEST_F(OnGnome, TheShellsKeyStartsATurnWhoseContextIsTheFocusedWindowAndSelection) {
    const Activator click(session->gnome(), "GNOME notes");
    const test::EntryWindow window(test::Backend::Wayland, "GNOME notes");
    // The Shell itself owns the selection, as a program the user selected in would.
    const auto set = session->gnome().eval(
        "imports.gi.St.Clipboard.get_default().set_text("
        "imports.gi.St.ClipboardType.PRIMARY, 'the selected words')");
    ASSERT_TRUE(set) << set.error().chain();
    expect_selection_read_back("entry_window", 11);
}

// Dictation from the Shell's keys, typed into a native GTK entry; the talk key's second press
// ends it.
TEST_F(OnGnome, DictationFromTheShellsKeysIsTypedIntoANativeEntry) {
    const Activator click(session->gnome(), "typing test");
    const test::EntryWindow entry(test::Backend::Wayland);
    log().skip();
    ASSERT_TRUE(session->gnome_tap({XK_Alt_L, XK_d}));
    ASSERT_TRUE(log().next("mode Dictate")) << log().rest();
    ASSERT_TRUE(session->press_talk()) << log().rest();
    ASSERT_TRUE(session->speak("the quick brown fox"));
    ASSERT_TRUE(session->gnome_tap({XK_Alt_L, XK_space}));
    EXPECT_TRUE(log().next("effect StopCapture")) << log().rest();
    EXPECT_EQ(entry.text_once("the quick brown fox"), "the quick brown fox") << log().rest();
    session->screenshot("dictated");
    ASSERT_TRUE(session->gnome_tap({XK_Alt_L, XK_n}));
    EXPECT_TRUE(log().next("mode Normal")) << log().rest();
}

}  // namespace
}  // namespace tavrel
