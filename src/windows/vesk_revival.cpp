/*
 * Loads a web view's page again after its web process ends, within a limit counted over a sliding
 * minute. The signal handler works out a delay from the times of the last reloads and arms a GLib
 * timeout; the timeout records its own time and runs the caller's function. Both work on one heap
 * object that belongs to the signal connection, and a reload still due is cancelled when that
 * object goes.
 */
#include "windows/vesk_revival.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>

#include "util/log.hpp"

namespace tavrel::windows {

using namespace std::chrono_literals;

namespace {

constexpr auto reload_period = 60s;

// What the view carries, for as long as it lives, to load its page again.
struct Revival {
    std::function<void()> reload;
    std::deque<std::chrono::steady_clock::time_point> reloads = {};  // the last few, oldest first
    guint timer = 0;                                                 // a reload that is due

    ~Revival() {
        if (timer) g_source_remove(timer);
    }
};

// How long to wait before loading the page again at `now`, given when it was last loaded again.
std::chrono::milliseconds reload_delay(
    const std::deque<std::chrono::steady_clock::time_point>& reloads,
    std::chrono::steady_clock::time_point now) {
    if (reloads.size() < reloads_per_minute) return 0ms;
    // The third-last reload has to be a minute old: after reloads at 0 s, 10 s and 20 s, an end at
    // 25 s waits 35 s.
    const auto free_at = reloads[reloads.size() - reloads_per_minute] + reload_period;
    return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(free_at - now));
}

std::string_view ending(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "over its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "ended by the program";
    }
    return "ended";
}

gboolean reload_page(gpointer data) {
    auto& revival = *static_cast<Revival*>(data);
    // Cleared before the reload: this source ends by itself, so the destructor must not remove it,
    // and a process that ends again must be able to arm a new one.
    revival.timer = 0;
    revival.reloads.push_back(std::chrono::steady_clock::now());
    while (revival.reloads.size() > reloads_per_minute) revival.reloads.pop_front();
    revival.reload();
    return G_SOURCE_REMOVE;
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& revival = *static_cast<Revival*>(data);
    if (revival.timer) return;  // already due to load again
    const auto delay = reload_delay(revival.reloads, std::chrono::steady_clock::now());
    if (delay > 0ms) {
        log::program().warn("the vesk page's process ended ({}); loading it again in {} s",
                            ending(reason), std::chrono::ceil<std::chrono::seconds>(delay).count());
    } else {
        log::program().warn("the vesk page's process ended ({}); loading it again", ending(reason));
    }
    // Even a delay of 0 goes through the main loop, so the reload runs after the signal's handlers
    // have returned.
    revival.timer = g_timeout_add(static_cast<guint>(delay.count()), reload_page, &revival);
}

}  // namespace

void revive_on_process_end(WebKitWebView* view, std::function<void()> reload) {
    g_signal_connect_data(
        view, "web-process-terminated", G_CALLBACK(on_process_ended),
        new Revival{.reload = std::move(reload)},
        [](gpointer revival, GClosure*) { delete static_cast<Revival*>(revival); },
        GConnectFlags{});
}

}  // namespace tavrel::windows
