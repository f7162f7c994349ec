// The vesk page in the real engine: the vesk window on the private display with a compositor,
// events sent through the shell as the program sends them, the page's commands through the
// program's own handlers, and what reaches the screen checked pixel by pixel. Every look is
// kept as a screenshot under TAVREL_ARTIFACTS.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "windows/vesk_render_fixture.hpp"
#include "windows/vesk_revival.hpp"
#include "windows/vesk_signals.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using windows::Sphere;

TEST_F(VeskRender, EachLookShowsItsBodyColour) {
    // The first layout puts the vesk near the bottom-right corner.
    const Sphere at = body();
    EXPECT_NEAR(at.x, 0.927 * 1280, 1);
    EXPECT_NEAR(at.y, 0.907 * 800, 1);
    struct Look {
        const char* state;
        Rgb mid;
    };
    const Look looks[] = {
        {"idle", {94, 213, 220}},
        {"thinking", {196, 149, 106}},
        {"speaking", {255, 122, 182}},
        {"acting", {255, 90, 90}},
        {"needs-you", {165, 139, 255}},
        {"listening", {124, 242, 164}},
        // Outside the list: every weight fades out, leaving the neutral tone.
        {"bewildered", {143, 240, 216}},
        {"idle", {94, 213, 220}},
    };
    for (const auto& look : looks) {
        state(look.state);
        EXPECT_TRUE(shows(std::string("look-") + look.state, body_colour(look.mid)));
    }
    // Where the page is transparent the desktop shows through, unchanged.
    EXPECT_EQ(screen_pixel(200, 200), desktop());
    EXPECT_EQ(screen_pixel(static_cast<int>(at.x), static_cast<int>(at.y - 3 * at.r)), desktop());
}

TEST_F(VeskRender, ListeningBarsMoveWithTheMicrophoneAndFallBackWithoutIt) {
    state("listening");
    ASSERT_TRUE(shows("listening-quiet", body_colour({124, 242, 164})));
    const Sphere b = body();
    const Rgb background = desktop();
    // The ring of bars: from the gap out to the reach of the tallest bar.
    const double inner = b.r + 0.8 * 16 + 4, outer = b.r + 0.8 * 16 + 30;
    const auto ring = [&] {
        const Sphere now = body();
        Shot shot(static_cast<int>(now.x - outer - 2), static_cast<int>(now.y - outer - 2),
                  static_cast<int>(2 * outer + 4), static_cast<int>(2 * outer + 4));
        return shot.marked(now.x, now.y, inner, outer, background);
    };
    const int quiet = ring();

    // 50 blocks a second, as the capture delivers them.
    int sent = 0, next_look = 75;  // once the voice has begun
    std::vector<int> seen;
    const auto started = std::chrono::steady_clock::now();
    const auto feed = [&] {
        const auto due = (std::chrono::steady_clock::now() - started) / 20ms;
        while (sent <= due) emit("vesk:mic", payload({{"data", mic_block(sent++).c_str()}}));
    };
    spin_until(
        [&] {
            feed();
            if (sent >= next_look) {
                seen.push_back(ring());
                next_look += 5;
            }
            return sent >= 150;  // 3 s: 1 of calibration, 2 of voice
        },
        6s);
    screenshot("listening-voice");
    ASSERT_FALSE(seen.empty());
    const int loudest = *std::max_element(seen.begin(), seen.end());
    const int softest = *std::min_element(seen.begin(), seen.end());
    EXPECT_GT(loudest, quiet + 400) << "the bars did not grow: " << quiet << " → " << loudest;
    EXPECT_GT(loudest - softest, 200) << "the bars did not move: " << softest << "–" << loudest;

    // The events stop: the bars fall back to their stubs.
    EXPECT_TRUE(spin_until([&] { return ring() < quiet + 100; }, 3s)) << ring() << " vs " << quiet;
    screenshot("listening-after");
}

TEST_F(VeskRender, TheLineBubbleSitsOnTheSideWithRoomAndShowsTheEndOfALongLine) {
    // Recorded as the page draws them, to read the shown text back.
    ASSERT_TRUE(run_js(*vesk_, R"(
        window.drawnTexts = [];
        const fill = CanvasRenderingContext2D.prototype.fillText;
        CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
          drawnTexts.push(text);
          return fill.call(this, text, ...rest);
        };)"));
    const auto last_text = [&] { return run_js(*vesk_, "return drawnTexts.at(-1) ?? null;"); };
    // The bubble's fill, 90% opaque over the desktop.
    const Rgb white = desktop();
    Rgb bubble;
    for (int c = 0; c < 3; ++c)
        bubble[c] = static_cast<int>(std::lround(0.9 * Rgb{18, 22, 25}[c] + 0.1 * white[c]));
    const auto bubble_at = [&](double x, double y) {
        return near(screen_pixel(static_cast<int>(x), static_cast<int>(y)), bubble, 8);
    };

    line("Hello");
    Sphere b = body();
    // Right of the middle: the bubble goes left.
    EXPECT_TRUE(spin_until([&] { return bubble_at(b.x - b.r - 20, b.y + 10); }, 3s));
    EXPECT_EQ(screen_pixel(static_cast<int>(b.x + b.r + 20), static_cast<int>(b.y + 10)), white);
    EXPECT_EQ(last_text(), R"("Hello")");
    screenshot("line-left");

    // A long line: its end, after "…", in a bubble no wider than the canvas's half.
    const std::string long_line =
        "This reply is far too long to fit in the bubble beside the vesk, so it shows its end";
    line(long_line);
    EXPECT_TRUE(spin_until(
        [&] {
            auto t = last_text();
            return t && t->starts_with("\"…") && t->ends_with("shows its end\"");
        },
        3s))
        << last_text().value_or("?");
    const double widest = 400 - b.r - 24;  // the bubble's own width at most
    // Drawn is not yet shown: the compositor follows a frame or two later.
    EXPECT_TRUE(spin_until([&] { return bubble_at(b.x - b.r - 16 - widest + 20, b.y + 10); }, 3s));
    // The "…" that replaces the first character kept may be a little wider than it was.
    EXPECT_EQ(
        screen_pixel(static_cast<int>(b.x - b.r - 16 - widest - 16), static_cast<int>(b.y + 10)),
        white);
    screenshot("line-long");

    // Dragged left of the middle, the vesk has its bubble on the right.
    line("Hello");
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (int x = static_cast<int>(b.x); x > 300; x -= 60) {
        ASSERT_TRUE(
            xdotool({"mousemove", std::to_string(x), std::to_string(static_cast<int>(b.y))}));
        spin_until([] { return false; }, 20ms);
    }
    ASSERT_TRUE(xdotool({"mousemove", "300", std::to_string(static_cast<int>(b.y))}));
    spin_until([] { return false; }, 300ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(settled());
    b = body();
    ASSERT_LT(b.x, 640) << "the drag did not move the vesk";
    EXPECT_TRUE(spin_until([&] { return bubble_at(b.x + b.r + 20, b.y + 10); }, 3s));
    EXPECT_EQ(screen_pixel(static_cast<int>(b.x - b.r - 20), static_cast<int>(b.y + 10)), white);
    screenshot("line-right");
    // A drag is no tap.
    EXPECT_TRUE(pages_.empty());
}

TEST_F(VeskRender, TheBarsKeepClearOfTheLineBubble) {
    state("listening");
    line("Heard so far");
    ASSERT_TRUE(shows("bubble-bars-quiet", body_colour({124, 242, 164})));
    const Sphere b = body();
    const Rgb white = desktop();
    Rgb bubble;
    for (int c = 0; c < 3; ++c)
        bubble[c] = static_cast<int>(std::lround(0.9 * Rgb{18, 22, 25}[c] + 0.1 * white[c]));
    // Inside the bubble's end nearest the body, before its text, where the taller bars would
    // reach; the bubble is on the side with more room.
    const double side = b.x > 640 ? -1 : 1;
    const auto clear = [&] {
        for (int k = 3; k <= 9; k += 3) {
            const int x = static_cast<int>(b.x + side * (b.r + 16 + k)), y = static_cast<int>(b.y);
            if (!near(screen_pixel(x, y), bubble, 3)) return false;
        }
        return true;
    };
    ASSERT_TRUE(spin_until(clear, 3s)) << "no bubble beside the body";

    int sent = 0, crossed = 0;
    const auto started = std::chrono::steady_clock::now();
    spin_until(
        [&] {
            const auto due = (std::chrono::steady_clock::now() - started) / 20ms;
            while (sent <= due) emit("vesk:mic", payload({{"data", mic_block(sent++).c_str()}}));
            if (sent > 75 && !clear()) ++crossed;  // once the voice has begun
            return sent >= 150;
        },
        6s);
    screenshot("bubble-bars-voice");
    EXPECT_EQ(crossed, 0) << "bars were drawn over the bubble";
}

TEST_F(VeskRender, ATapOpensThePageOfTheLookAndADragOpensNothing) {
    ASSERT_TRUE(shows("tap-idle", body_colour({94, 213, 220})));
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 1; }, 2s));
    EXPECT_EQ(pages_, std::vector<std::string>{"connect"});

    state("needs-you");
    ASSERT_TRUE(shows("tap-needs", body_colour({165, 139, 255})));
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 2; }, 2s));
    EXPECT_EQ(pages_, (std::vector<std::string>{"connect", "pending"}));

    // Elsewhere a tap opens nothing: once the page has logged the tap, no page was asked for.
    state("thinking");
    ProgramLog log;
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until(
        [&] { return log.count("[webview] tap on the vesk in state thinking") == 1; }, 2s));
    EXPECT_EQ(pages_.size(), 2u);

    // Pressed, moved 4 px in all and released: a drag, however short.
    state("idle");
    ASSERT_TRUE(shows("drag-idle", body_colour({94, 213, 220})));
    const Sphere s = *app_.sphere;
    const int x = static_cast<int>(std::lround(s.x)), y = static_cast<int>(std::lround(s.y));
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    spin_until([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x - 2), std::to_string(y)}));
    spin_until([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x - 4), std::to_string(y)}));
    spin_until([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    spin_until([] { return false; }, 400ms);
    EXPECT_EQ(pages_.size(), 2u);
}

// A crash of the page's web process, or the kernel ending it, does not take the vesk away: the
// page is loaded again in a new process and draws the vesk at rest where it was, a few times a
// minute at once, and then once the minute is over.
TEST_F(VeskRender, TheVeskComesBackAtRestWhenItsWebProcessIsKilled) {
    ProgramLog log;
    const Sphere where = body();
    for (std::size_t crash = 1; crash <= windows::reloads_per_minute; ++crash) {
        SCOPED_TRACE(crash);
        state("thinking");
        ASSERT_TRUE(shows("before-crash", body_colour({196, 149, 106})));
        mark_page();
        const auto processes = web_processes();
        ASSERT_FALSE(processes.empty()) << "no web process of the vesk";
        for (pid_t pid : processes) ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(page_again());
        EXPECT_TRUE(shows("after-crash", body_colour({94, 213, 220})));
        EXPECT_NEAR(body().x, where.x, 1);
        EXPECT_NEAR(body().y, where.y, 1);
        EXPECT_EQ(log.count("the vesk page's process ended (crashed); loading it again"), crash);
    }
    // Once more within the minute: the page waits.
    mark_page();
    for (pid_t pid : web_processes()) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(spin_until(
        [&] {
            return log.count("the vesk page's process ended (crashed); loading it again in ") == 1;
        },
        5s));
}

}  // namespace
}  // namespace tavrel::test
