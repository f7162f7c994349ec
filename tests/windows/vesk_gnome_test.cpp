// The vesk window on GNOME Shell 43, headless, through Tavrel's Shell extension: a transparent
// toplevel of its own, which the Shell keeps above a native window of the test's and off the
// focus, taking the pointer on the vesk's disc alone. Clicks come from the tests' own
// extension, what reaches the screen from the Shell's screenshots. The test program stands for
// the program: the extension answers it alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell_desktop.hpp"
#include "support/entry.hpp"
#include "support/files.hpp"
#include "support/gnome_shell.hpp"
#include "support/log_lines.hpp"
#include "support/main_loop.hpp"
#include "windows/native_vesk.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// The entry window's title, as the Shell reports it.
constexpr const char* entry_title = "typing test";
constexpr unsigned alt = 0xffe9, space = 0x20;

class VeskOnGnome : public NativeVesk {
  protected:
    static void SetUpTestSuite() {
        auto gnome = HeadlessGnome::start({TAVREL_GNOME_EXTENSION},
                                          std::filesystem::read_symlink("/proc/self/exe"));
        ASSERT_TRUE(gnome) << gnome.error().chain();
        gnome_ = gnome->release();
        // Where a session keeps it; GDK opens no Wayland display without it.
        runtime_ = new TempDir("runtime");
        setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 0);
        entry_ = new EntryWindow(Backend::Wayland, entry_title);
        // Over the whole work area, as sway tiles it: the click beside the disc lands on it.
        ASSERT_TRUE(gnome_->eval("global.display.focus_window.maximize(3); true"));
        open_display();
    }
    static void TearDownTestSuite() {
        delete entry_;
        delete gnome_;
        delete runtime_;
        entry_ = nullptr;
        gnome_ = nullptr;
        runtime_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(gnome_ && entry_);
        auto shell = app::ShellDesktop::connect();
        ASSERT_TRUE(shell) << shell.error().chain();
        shell_desktop_ = std::move(*shell);
        open_vesk("vesk_gnome_test");
        ASSERT_TRUE(spin_until([] { return focused_title() == entry_title; }, 5s))
            << "the focus is with " << focused_title();
    }
    void TearDown() override {
        close_vesk();
        shell_desktop_.reset();
    }

    // As the program does it: the Shell keeps the window above, by its title.
    void opened(webshell::Window& vesk) override {
        shell_desktop_->keep_above_when_mapped(vesk, "Tavrel");
    }
    std::pair<double, double> origin() override { return corner("Tavrel"); }
    std::pair<double, double> below_origin() override { return corner(entry_title); }
    Result<void> take(const std::filesystem::path& png) override { return gnome_->screenshot(png); }
    void click(double x, double y) override {
        ASSERT_TRUE(gnome_->click_at(x, y));
        spin_until([] { return false; }, 300ms);
    }

    // The title of the window with the keyboard focus, as the Shell has it.
    static std::string focused_title() {
        auto title = gnome_->eval(
            "global.display.focus_window ? global.display.focus_window.get_title() : ''");
        return title && title->size() >= 2 ? title->substr(1, title->size() - 2) : "";
    }

    // The top-left corner of the surface of the window titled `title` (shadows included, from
    // which its client reports positions), on the screen.
    static std::pair<double, double> corner(const std::string& title) {
        auto at = gnome_->eval(
            "(() => { const w = global.get_window_actors().map(a => a.meta_window)"
            ".find(w => w.get_title() === '" +
            title +
            "'); if (!w) return ''; const r = w.get_buffer_rect(); return `${r.x} ${r.y}`; })()");
        double x = 0, y = 0;
        if (at) std::sscanf(at->c_str(), "\"%lf %lf\"", &x, &y);
        return {x, y};
    }

    static inline HeadlessGnome* gnome_ = nullptr;
    static inline TempDir* runtime_ = nullptr;
    static inline EntryWindow* entry_ = nullptr;
    std::unique_ptr<app::ShellDesktop> shell_desktop_;
};

TEST_F(VeskOnGnome, FloatsAboveTheWindowBelowWithoutTakingTheFocus) {
    ASSERT_TRUE(shows_vesk("gnome-idle"));
    EXPECT_EQ(focused_title(), entry_title);
}

// A tap on the disc reaches the page and leaves the focus where it was; a click beside it
// reaches the window below at its point.
TEST_F(VeskOnGnome, TheDiscAloneTakesThePointerAndTheFocusStaysPut) {
    ASSERT_TRUE(shows_vesk("gnome-before-clicks"));
    expect_tap_reaches_the_page_alone(*entry_);
    EXPECT_TRUE(spin_until([] { return focused_title() == entry_title; }, 5s))
        << "the focus went to " << focused_title();
    expect_click_beside_reaches(*entry_);
    EXPECT_EQ(focused_title(), entry_title);
}

// The Shell disables the extension while the screen is locked, forgetting the keys it bound and
// the window it kept; once it is back, the program has both again.
TEST_F(VeskOnGnome, AfterAScreenLockTheKeysAndTheVeskAreTheShellsAgain) {
    std::vector<std::string> pressed;
    ASSERT_TRUE(shell_desktop_->bind_keys({}, [&](std::string_view id, hotkeys::KeyEvent event) {
        if (event == hotkeys::KeyEvent::Pressed) pressed.emplace_back(id);
    }));
    ASSERT_TRUE(shows_vesk("gnome-before-lock"));
    const LogLines log;
    ASSERT_TRUE(gnome_->lock_screen(true));
    ASSERT_TRUE(gnome_->lock_screen(false));
    // The keys are bound again before the vesk is asked for: once the Shell has answered for the
    // vesk after the extension came back, both are done.
    ASSERT_TRUE(spin_until([&] {
        const std::string all = log.text();
        const auto back = all.find("the GNOME Shell extension is back");
        return back != std::string::npos &&
               all.find("the GNOME Shell keeps the vesk above the other windows", back) !=
                   std::string::npos;
    })) << log.text();

    for (const auto& [keyval, down] :
         {std::pair{alt, true}, {space, true}, {space, false}, {alt, false}}) {
        ASSERT_TRUE(gnome_->press_key(keyval, down));
    }
    EXPECT_TRUE(spin_until([&] { return !pressed.empty(); }));
    EXPECT_EQ(pressed, std::vector<std::string>{"talk"});
    // Kept off the focus again: given it, the Shell hands it back to the window below.
    ASSERT_TRUE(gnome_->eval(
        "global.get_window_actors().map(a => a.meta_window).find(w => w.get_title() === "
        "'Tavrel').activate(global.get_current_time()); true"));
    EXPECT_TRUE(spin_until([] { return focused_title() == entry_title; }, 5s))
        << "the focus went to " << focused_title();
}

}  // namespace
}  // namespace tavrel::test
