/*
 * Drives real windows on an X display and checks them from both sides: through scripts run in
 * their pages, and through GTK, screen pixels and simulated clicks. The window tests build a
 * shell, open windows in it and wait for a page or a painted state before they look at the result,
 * because loading, mapping and drawing finish only as the main loop turns. The last test uses no
 * window of its own: it starts a separate probe program, collects its output through a pipe and
 * examines how it ended.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>

#include <array>
#include <vector>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "webshell/shell_fixture.hpp"

namespace tavrel::test {
namespace {

// One script gathers all seven results, so a failure shows them side by side. The colour proves
// that the stylesheet was applied and the accented text that the page was decoded correctly. A
// missing resource makes fetch reject, which gives "failed" instead of a status number.
TEST(AppPages, LoadFromTheProgramsResourcesByItsOwnScheme) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    auto* window = *shell->open(page_window("main", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*window, own_origin()));
    EXPECT_EQ(
        run_js(*window, R"(
        const p = document.querySelector('p');
        const status = (path) => fetch(path).then((r) => r.status, () => 'failed');
        return [location.origin, document.title, window.moduleRan === true,
                getComputedStyle(p).color, p.textContent,
                await fetch('/').then((r) => r.text()).then((t) => t.includes('<title>shell test')),
                await status('assets/missing.js')];)"),
        R"js(["tavrel://localhost","shell test page",true,"rgb(1, 2, 3)","Ünïcode ✓",true,"failed"])js");
}

TEST(Windows, AreFoundByLabelShownHiddenAndClosed) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    auto settings = page_window("fixed", own_url("index.html"));
    settings.resizable = false;
    settings.decorated = false;
    settings.position = {{40, 30}};
    auto opened = shell->open(settings);
    ASSERT_TRUE(opened);
    auto* fixed = *opened;
    EXPECT_EQ(shell->window("fixed"), fixed);
    // The refusal must leave the first window in place under its label, which the later checks on
    // `fixed` rely on.
    EXPECT_EQ(shell->open(settings).error().message(), "a window labelled fixed exists already");
    EXPECT_EQ(shell->open(page_window("odd", "ftp://example.org/")).error().message(),
              "not a page address: ftp://example.org/");
    // An address that is refused must not leave a window behind under the new label.
    EXPECT_EQ(shell->window("odd"), nullptr);

    auto hidden_settings = page_window("hidden", own_url("index.html"));
    hidden_settings.visible = false;
    auto* hidden = *shell->open(hidden_settings);
    // A hidden window still loads its page.
    ASSERT_TRUE(wait_for_page(*hidden, own_origin()));
    // Loading the page must not have made the window visible.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hidden->gtk())));

    // Without a window manager the window sits where it was asked, at the size it was given,
    // though it may not be resized.
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(fixed->gtk())); }));
    int x = 0, y = 0;
    // A mapped window may not have its final size yet, so the width is polled. Every turn also
    // refreshes x and y, which therefore hold the reading taken along with the right width.
    ASSERT_TRUE(spin_until([&] {
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(fixed->gtk())), &x, &y);
        return gdk_window_get_width(gtk_widget_get_window(GTK_WIDGET(fixed->gtk()))) == 320;
    }));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(40, 30));
    EXPECT_EQ(gdk_window_get_height(gtk_widget_get_window(GTK_WIDGET(fixed->gtk()))), 240);

    hidden->show();
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(hidden->gtk())); }));
    hidden->hide();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(hidden->gtk())));

    // The label is free as soon as this returns, without a turn of the main loop, so the same
    // settings can open a window again below. `fixed` is not used after this point.
    shell->close("fixed");
    EXPECT_EQ(shell->window("fixed"), nullptr);
    EXPECT_EQ(shell->window("hidden"), hidden);
    EXPECT_TRUE(shell->open(settings));
}

// A transparent window at the screen's corner whose page shows a red square at 100..200.
webshell::Window* transparent_window(webshell::Shell& shell) {
    // Returns null if the page does not load, the script fails or the window is not painted. With
    // no decoration and its corner at 0,0, page and screen coordinates agree: pixel 150,150 lies
    // inside the red square, and 20,220 lies outside it but still within the 320 by 240 window.
    auto settings = page_window("vesk", own_url("index.html"));
    settings.decorated = false;
    settings.transparent = true;
    settings.position = {{0, 0}};
    auto* window = *shell.open(settings);
    if (!wait_for_page(*window, own_origin())) return nullptr;
    if (!run_js(*window, R"(document.body.innerHTML = '<div style="position: fixed; left: 100px;'
                          + ' top: 100px; width: 100px; height: 100px; background: red"></div>';)")) {
        return nullptr;
    }
    return painted(*window) ? window : nullptr;
}

const std::array<int, 3> white{255, 255, 255}, red{255, 0, 0};

TEST(Windows, TransparentWithoutACompositorShowOnlyWhatTheyAreGiven) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    // The whole test depends on this: with a compositor running, the square would be expected to
    // show without any call to show_only.
    ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default()));
    auto* window = transparent_window(*shell);
    ASSERT_TRUE(window);
    // Drawn unblended, the window would be black where the page is transparent.
    EXPECT_EQ(screen_pixel(20, 220), white);
    // The page has its red square by now, but the window shows no part of itself until it is given
    // a region.
    EXPECT_EQ(screen_pixel(150, 150), white);

    const cairo_rectangle_int_t square{100, 100, 100, 100};
    cairo_region_t* region = cairo_region_create_rectangle(&square);
    // The region is destroyed right after the call, so the checks below also show that the window
    // does not need the caller to keep it.
    window->show_only(region);
    cairo_region_destroy(region);
    ASSERT_TRUE(painted(*window));
    EXPECT_EQ(screen_pixel(20, 220), white);
    EXPECT_EQ(screen_pixel(150, 150), red);
}

TEST(Windows, TransparentShowTheWholePageOnceACompositorRuns) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    auto* window = transparent_window(*shell);
    ASSERT_TRUE(window);
    EXPECT_EQ(screen_pixel(150, 150), white);

    // Started only after the window is open, so the window has to follow the change by itself. No
    // region is ever given to it here.
    Child compositor({"xcompmgr"});
    ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
    ASSERT_TRUE(spin_until([&] { return painted(*window) && screen_pixel(150, 150) == red; }));
    // Where the page is transparent the desktop shows, as it does beside the window.
    EXPECT_EQ(screen_pixel(20, 220), screen_pixel(600, 600));
    // Were the desktop black, the comparison above could not tell it from a page drawn unblended.
    EXPECT_NE(screen_pixel(20, 220), (std::array<int, 3>{0, 0, 0}));
}

TEST(Windows, LetThePointerThroughOrTakeIt) {
    auto shell = make_shell();
    ASSERT_TRUE(shell);
    auto settings = page_window("vesk", own_url("index.html"));
    settings.decorated = false;
    settings.position = {{0, 0}};
    auto* window = *shell->open(settings);
    ASSERT_TRUE(wait_for_page(*window, own_origin()));
    // The page records the button of every press it receives, so a click that should have gone
    // through the window leaves a trace too.
    ASSERT_TRUE(run_js(*window, R"(
        window.buttons = [];
        addEventListener('mousedown', (e) => buttons.push(e.button));)"));
    ASSERT_TRUE(painted(*window));
    // Waits inside the page on a short timer, which leaves the page free to receive the click
    // meanwhile.
    const auto pressed = [&](int count) {
        return run_js(*window, "while (buttons.length < " + std::to_string(count) +
                                   ") await new Promise((r) => setTimeout(r, 10));"
                                   "return buttons;");
    };

    // The pointer stays at 100,100, inside the window, so the later clicks need no move.
    ASSERT_TRUE(xdotool({"mousemove", "100", "100", "click", "1"}));
    EXPECT_EQ(pressed(1), "[0]");
    // Let through, then taken again: only the second click, with the right button, arrives.
    window->set_pointer(webshell::Pointer::PassThrough);
    gdk_display_sync(gdk_display_get_default());  // the X server has the shape before the click
    ASSERT_TRUE(xdotool({"click", "1"}));
    window->set_pointer(webshell::Pointer::Take);
    gdk_display_sync(gdk_display_get_default());  // the X server has the shape before the click
    ASSERT_TRUE(xdotool({"click", "3"}));
    // X numbers the left and right buttons 1 and 3, the page 0 and 2. Had the click in between
    // arrived, the second entry would be 0.
    EXPECT_EQ(pressed(2), "[0,2]");
}

TEST(Shell, RestartRunsTheProgramAgainWithItsArgumentsAndExitEndsWithAStatus) {
    const char* argv[] = {TAVREL_RESTART_PROBE, "two words", "--flag", nullptr};
    GPid pid = 0;
    int out = -1;
    g_autoptr(GError) error = nullptr;
    // The child must not be reaped by GLib, or the waitpid calls below could not get its status.
    // No command shell is involved, so "two words" travels as one argument.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                         G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr,
                                         &out, nullptr, &error))
        << error->message;
    std::string output;
    // One deadline covers both reading the output and waiting for the end.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{out, POLLIN, 0};
    while (std::chrono::steady_clock::now() < limit) {
        // The short poll brings the loop back to the deadline even when the probe prints nothing.
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out, buffer, sizeof buffer);
        // End of file comes once no process holds the writing end, so the output of both runs is
        // collected first.
        if (n <= 0) break;
        output.append(buffer, n);
    }
    close(out);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // If the loop above already reaped the child, this returns -1 and the status stays as it was.
    // Zero means it is still running past the deadline; it is then killed and reaped, and the
    // WIFEXITED check fails.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Only the probe's own lines: the log shares standard output.
    std::string runs;
    // Cuts from each "run " to the end of its line and joins the pieces with bars. If the last
    // line has no newline, `end` is npos: the rest is taken and the next search ends the loop.
    for (auto at = output.find("run "); at != std::string::npos; at = output.find("run ", at)) {
        const auto end = output.find('\n', at);
        runs += output.substr(at, end - at) + "|";
        at = end;
    }
    EXPECT_EQ(runs, "run 1|run 2: [two words] [--flag]|");
    ASSERT_TRUE(WIFEXITED(status));
    // The status is that of the process started above, so the second run's 7 has to come out under
    // the first run's process id.
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
}  // namespace tavrel::test
