#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "app/page_events.hpp"
#include "app/state.hpp"
#include "support/main_loop.hpp"
#include "util/error.hpp"
#include "webshell/shell.hpp"
#include "windows/vesk_window.hpp"

// The vesk as the program shows it, for the benchmarks: the program's shell, commands, vesk
// window, page and hit test, with the page events of a scene sent as the program sends them.
// Built against the program's own sources and the tests' helpers that need nothing else of it,
// so that it builds in any checkout of it.
namespace tavrel::bench {

// What the vesk is shown doing.
enum class Scene {
    Rest,       // idle: the vesk breathes
    Listening,  // state "listening", a microphone block every 20 ms
    Speaking,   // state "speaking", a spoken reply streamed as it plays
};
std::optional<Scene> scene_named(std::string_view name);

// Lets the main context run for `span`, woken by nothing of the bench's own.
inline void spin_for(std::chrono::milliseconds span) {
    test::spin_until([] { return false; }, span, test::Wake::AtDeadline);
}

// The page's drawing over a span: frames are the tasks that drew on a canvas in the document
// (what the page paints, not the offscreen work behind it); callbacks are the frame timer's and
// animation-frame callbacks, timed by the page's clock (script time, not the engine's raster).
struct FrameCount {
    double seconds = 0;
    int frames = 0;
    int callbacks = 0;
    double mean_ms = 0;              // of the callbacks that drew
    double p99_ms = 0;               // of the callbacks that drew
    double p99_gap_ms = 0;           // between one drawn frame and the next
    double longest_gap_ms = 0;       // the same, the longest
    double longest_call_gap_ms = 0;  // between one callback and the next, the longest
    double p99_late = 0;  // how late the frame timer ran, as a share of the delay it was set for
};

class Vesk {
  public:
    // Needs GTK initialised on the display and the renderer chosen; returns once the page has
    // loaded and reported where the vesk is. `configure` sees the web view once the program
    // has configured and placed it, before its page's scripts run.
    static Result<std::unique_ptr<Vesk>> open(
        const std::function<void(WebKitWebView*)>& configure = {});
    ~Vesk();
    Vesk(const Vesk&) = delete;
    Vesk& operator=(const Vesk&) = delete;

    webshell::Window& window() { return *window_; }

    // From now on, the scene's events at their own pace while the main context runs.
    void play(Scene scene);

    // Starts counting the page's frames afresh; frames() reads the count since.
    Result<void> count_frames();
    Result<FrameCount> frames();

  private:
    Vesk() = default;
    void send_due();

    boost::asio::io_context io_;
    std::optional<app::AppState> app_;
    std::unique_ptr<webshell::Shell> shell_;
    std::unique_ptr<app::PageEvents> events_;
    std::unique_ptr<windows::HitTest> hit_test_;
    webshell::Window* window_ = nullptr;

    Scene scene_ = Scene::Rest;
    std::chrono::steady_clock::time_point started_;
    int sent_ = 0;
    guint timer_ = 0;
};

}  // namespace tavrel::bench
