// Typing into a GTK entry through libxdo: which per-character delay the entry keeps up with
// (the sweep behind typing::key_delay), and the throughput of insert_text beside
// `xdotool type` at the same delay.
#include <fmt/format.h>

#include <cstdio>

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

using std::chrono::microseconds;

const std::string ascii = "The quick brown fox jumps over the lazy dog, 0123456789!";
const std::string outside_layout = "é€日本語üß½—ñ é€日本語üß½—ñ é€日本語üß½—ñ";
constexpr int runs = 8;

// libxdo alone, which binds each character the layout lacks just for its key press.
void plain_libxdo(const std::string& text, microseconds delay) {
    xdo_t* xdo = xdo_new(nullptr);
    // libxdo spends half the delay it is given on each character.
    xdo_enter_text_window(xdo, CURRENTWINDOW, text.c_str(),
                          static_cast<useconds_t>(2 * delay.count()));
    xdo_free(xdo);
}

// How many of `runs` typings of the text reach a fresh entry exactly.
template <class Type>
int exact_runs(const std::string& text, Type type) {
    int exact = 0;
    for (int run = 0; run < runs; ++run) {
        const test::EntryWindow entry;
        type(text);
        exact += entry.text_once(text, std::chrono::seconds(2)) == text;
    }
    return exact;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
    const test::Desktop desktop;

    fmt::print("runs of {} that reach a GTK entry exactly, by delay per character\n", runs);
    fmt::print("  {:>8}  {:>18}  {:>26}  {:>26}\n", "delay", "ASCII, insert_text",
               "outside layout, insert_text", "outside layout, libxdo only");
    for (double ms : {0.0, 1.0, 2.0, 4.0, 8.0, 12.5}) {
        const microseconds delay(static_cast<long>(ms * 1000));
        const auto ours = [&](const std::string& t) { (void)typing::insert_text(t, delay); };
        const auto plain = [&](const std::string& t) { plain_libxdo(t, delay); };
        fmt::print("  {:>5.1f} ms  {:>18}  {:>26}  {:>26}\n", ms, exact_runs(ascii, ours),
                   exact_runs(outside_layout, ours), exact_runs(outside_layout, plain));
    }

    const double delay_ms = std::chrono::duration<double, std::milli>(typing::key_delay).count();
    fmt::print("\nthroughput at typing::key_delay = {} ms, against `xdotool type --delay {}`\n",
               delay_ms, 2 * delay_ms);
    for (const std::string& text : {ascii, outside_layout}) {
        const double chars = static_cast<double>(utf8::length(text));
        const test::EntryWindow entry;
        const auto ours = bench::time_once([&] { (void)typing::insert_text(text); });
        const bool ours_exact = entry.text_once(text) == text;
        const auto peer = bench::time_once([&] {
            // xdotool hands its delay to libxdo, which spends half of it per character.
            test::Process xdotool(
                {"xdotool", "type", "--delay", fmt::format("{}", 2 * delay_ms), text});
            xdotool.wait_exit(std::chrono::seconds(30));
        });
        const bool peer_exact = entry.text_once(text + text) == text + text;
        fmt::print(
            "  {:>2} chars: insert_text {:6.1f} chars/s   xdotool {:6.1f} chars/s   ratio {:.2f}\n",
            chars, chars / ours.count(), chars / peer.count(), peer / ours);
        fmt::print("            arrived exactly: insert_text {}, xdotool {}\n",
                   ours_exact ? "yes" : "no", peer_exact ? "yes" : "no");
    }
}
