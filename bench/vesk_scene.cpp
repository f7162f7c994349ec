// The vesk window with the program's page, on the display it is given, showing one scene for
// bench/vesk_cpu.sh to measure: "start" on standard output after the warm-up, "end" after the
// measured span, then the page's frames over that span (drawn and timer runs a second, the p99
// script time and gap, the timer's p99 lateness as a share of its delay, the longest gap
// between drawn frames); it then waits to be ended. Built from
// each checkout measured, so that each shows its own page.
//
// Usage: vesk_scene rest|listening|speaking WARM-UP-SECONDS MEASURED-SECONDS
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vesk_drive.hpp"

using namespace tavrel;

int main(int argc, char** argv) {
    const auto scene = argc == 4 ? bench::scene_named(argv[1]) : std::nullopt;
    if (!scene) {
        std::fprintf(stderr, "usage: %s rest|listening|speaking WARM-UP MEASURED\n", argv[0]);
        return 2;
    }
    const std::chrono::milliseconds warm_up(std::lround(1000 * std::atof(argv[2])));
    const std::chrono::milliseconds measured(std::lround(1000 * std::atof(argv[3])));

    // The program's order: the display, then the renderer for it, then the engine.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    windows::choose_renderer();
    auto vesk = bench::Vesk::open();
    if (!vesk) {
        std::fprintf(stderr, "%s\n", vesk.error().chain().c_str());
        return 1;
    }
    (*vesk)->play(*scene);
    bench::spin_for(warm_up);
    if (auto counting = (*vesk)->count_frames(); !counting) {
        std::fprintf(stderr, "%s\n", counting.error().chain().c_str());
        return 1;
    }
    std::printf("start\n");
    std::fflush(stdout);
    bench::spin_for(measured);
    std::printf("end\n");
    std::fflush(stdout);
    auto frames = (*vesk)->frames();
    if (!frames) {
        std::fprintf(stderr, "%s\n", frames.error().chain().c_str());
        return 1;
    }
    std::printf("frames %.2f %.2f %.3f %.3f %.2f %.1f\n", frames->frames / frames->seconds,
                frames->callbacks / frames->seconds, frames->p99_ms, frames->p99_gap_ms,
                frames->p99_late, frames->longest_gap_ms);
    std::fflush(stdout);
    // Ended by the one measuring, so that no process of ours is gone before its last reading.
    for (;;) pause();
}
