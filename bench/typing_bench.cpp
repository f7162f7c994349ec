// Typing into a GTK entry through libxdo: which per-character delay the entry keeps up with
// (the delay sweep that chose typing::key_delay), and the throughput of insert_text beside
// `xdotool type` at the same delay.
#include <fmt/format.h>

#include <X11/Xlib.h>
extern "C" {
#include <xdo.h>
}

#include "support/desktop.hpp"
#include "support/entry.hpp"
#include "timing.hpp"
#include "typing/keyboard.hpp"
#include "util/utf8.hpp"

using namespace tavrel;

namespace {

const std::string ascii = "The quick brown fox jumps over the lazy dog, 0123456789!";
const std::string outside_layout = "é€日本語üß½—ñ é€日本語üß½—ñ é€日本語üß½—ñ";

// Types with libxdo at `delay` and counts the characters the entry ends up holding.
std::size_t arrived(const std::string& text, std::chrono::microseconds delay) {
    const test::EntryWindow entry;
    xdo_t* xdo = xdo_new(nullptr);
    xdo_enter_text_window(xdo, CURRENTWINDOW, text.c_str(), static_cast<useconds_t>(delay.count()));
    xdo_free(xdo);
    const std::string held = entry.text_once(text, std::chrono::seconds(2));
    return held == text ? utf8::length(text) : std::min(utf8::length(held), utf8::length(text) - 1);
}

}  // namespace

int main() {
    const test::Desktop desktop;

    fmt::print("characters that arrive in a GTK entry, by delay per character (3 runs each)\n");
    fmt::print("  {:>8}  {:>22}  {:>22}\n", "delay", fmt::format("ASCII ({})", utf8::length(ascii)),
               fmt::format("outside the layout ({})", utf8::length(outside_layout)));
    for (int ms : {0, 2, 5, 10, 15, 20, 25, 30, 40}) {
        std::string cells[2];
        for (int k = 0; k < 2; ++k) {
            const std::string& text = k == 0 ? ascii : outside_layout;
            for (int run = 0; run < 3; ++run) {
                cells[k] += fmt::format("{:>6}", arrived(text, std::chrono::milliseconds(ms)));
            }
        }
        fmt::print("  {:>5} ms  {:>22}  {:>22}\n", ms, cells[0], cells[1]);
    }

    const auto delay_ms = std::chrono::duration<double, std::milli>(typing::key_delay).count();
    fmt::print("\nthroughput at typing::key_delay = {} ms, against `xdotool type --delay {}`\n",
               delay_ms, delay_ms);
    for (const std::string& text : {ascii, outside_layout}) {
        const double chars = static_cast<double>(utf8::length(text));
        const test::EntryWindow entry;
        const auto ours = bench::time_once([&] { (void)typing::insert_text(text); });
        const auto peer = bench::time_once([&] {
            test::Process xdotool(
                {"xdotool", "type", "--delay", fmt::format("{}", delay_ms), text});
            xdotool.wait_exit(std::chrono::seconds(30));
        });
        fmt::print(
            "  {:>2} chars: insert_text {:6.1f} chars/s   xdotool {:6.1f} chars/s   ratio {:.2f}\n",
            chars, chars / ours.count(), chars / peer.count(), peer / ours);
        fmt::print("            the entry holds both copies exactly: {}\n",
                   entry.text_once(text + text) == text + text ? "yes" : "no");
    }
}
