#include "vesk_drive.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "app/commands.hpp"
#include "app/resources.hpp"
#include "runtime/msg.hpp"
#include "support/page_script.hpp"
#include "windows/vesk_signals.hpp"

namespace tavrel::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto mic_every = 20ms;     // the program's microphone blocks
constexpr auto reply_every = 100ms;  // one reply chunk's length
constexpr int reply_ahead = 3;       // chunks queued ahead of the one playing, as a stream keeps

// Counts the tasks that draw on a canvas in the document and times the frame callbacks, from
// the next frame on; installed once, reset on every call.
constexpr const char* count_frames_js = R"(
    const f = window.benchFrames ??= (() => {
      const f = {frames: 0, marked: false, log: [], drawnAt: [], late: [], calledAt: []};
      const mark = () => {
        if (f.marked) return;
        f.marked = true;
        f.frames++;
        f.drawnAt.push(performance.now());
        queueMicrotask(() => { f.marked = false; });
      };
      const drawing = ['drawImage', 'putImageData', 'fill', 'stroke', 'fillRect', 'strokeRect',
                       'clearRect', 'fillText', 'strokeText'];
      for (const proto of [window.CanvasRenderingContext2D?.prototype,
                           window.ImageBitmapRenderingContext?.prototype]) {
        if (!proto) continue;
        for (const name of [...drawing, 'transferFromImageBitmap']) {
          const plain = proto[name];
          if (typeof plain !== 'function') continue;
          proto[name] = function (...args) {
            if (this.canvas?.isConnected) mark();
            return plain.apply(this, args);
          };
        }
      }
      // A timer's lateness: how long after its delay it ran, as a share of that delay.
      const timed = (callback, delay = 0) => {
        const due = performance.now() + delay;
        return function (...args) {
          const before = f.frames, start = performance.now();
          if (delay > 0) f.late.push(Math.max(0, start - due) / delay);
          f.calledAt.push(start);
          try { return callback.apply(this, args); }
          finally { f.log.push(performance.now() - start, f.frames !== before ? 1 : 0); }
        };
      };
      const plainTimeout = window.setTimeout.bind(window);
      window.setTimeout = (callback, delay, ...rest) => plainTimeout(
          typeof callback === 'function' && !(delay > 100) ? timed(callback, delay) : callback,
          delay, ...rest);
      const plainFrame = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => plainFrame(timed(callback));
      return f;
    })();
    Object.assign(
        f, {frames: 0, log: [], drawnAt: [], late: [], calledAt: [], since: performance.now()});
    return true;)";

constexpr const char* read_frames_js = R"(
    const f = window.benchFrames;
    const seconds = (performance.now() - f.since) / 1000;
    const drew = [];
    for (let i = 0; i < f.log.length; i += 2) if (f.log[i + 1]) drew.push(f.log[i]);
    const gaps = (at) => at.slice(1).map((t, i) => t - at[i]);
    const p99 = (v) => {
      const s = v.slice().sort((a, b) => a - b);
      return s.length ? s[Math.min(s.length - 1, Math.floor(0.99 * s.length))] : 0;
    };
    const longest = (v) => v.reduce((a, b) => Math.max(a, b), 0);
    const mean = drew.length ? drew.reduce((a, b) => a + b, 0) / drew.length : 0;
    return [seconds, f.frames, f.log.length / 2, mean, p99(drew), p99(gaps(f.drawnAt)),
            longest(gaps(f.drawnAt)), longest(gaps(f.calledAt)), p99(f.late)];)";

}  // namespace

std::optional<Scene> scene_named(std::string_view name) {
    if (name == "rest") return Scene::Rest;
    if (name == "listening") return Scene::Listening;
    if (name == "speaking") return Scene::Speaking;
    return std::nullopt;
}

Result<std::unique_ptr<Vesk>> Vesk::open(const std::function<void(WebKitWebView*)>& configure) {
    std::unique_ptr<Vesk> vesk(new Vesk);
    vesk->app_.emplace(runtime::MsgSender(runtime::make_runtime_channel(vesk->io_.get_executor())));
    const webshell::OwnPages pages = app::own_pages();
    auto shell = webshell::Shell::create(
        {.arguments = {"vesk_scene"}, .pages = pages, .data_dir = std::nullopt});
    if (!shell) return fail("the shell", shell.error());
    vesk->shell_ = std::move(*shell);
    auto& sh = *vesk->shell_;
    vesk->events_ = std::make_unique<app::PageEvents>(sh);
    // The page's taps would open the server's pages; here they open nothing.
    app::add_app_commands(sh, *vesk->events_, *vesk->app_,
                          [](std::string_view) -> Result<void> { return {}; });
    auto window = windows::open_vesk_window(sh, "Tavrel");
    if (!window) return fail("the vesk window", window.error());
    vesk->window_ = *window;
    if (auto placed = windows::place_window(sh); !placed) return fail("placing", placed.error());
    // After the program's own settings, which placing the window applies, so that these win.
    if (configure) configure(vesk->window_->web_view());

    webshell::Window& w = *vesk->window_;
    if (!test::spin_until([&] { return w.origin() == pages.origin(); }, 10s)) {
        return fail("the vesk page did not load");
    }
    auto loaded = test::run_js(w.web_view(), R"(
        if (document.readyState !== 'complete')
          await new Promise((done) => addEventListener('load', done, { once: true }));
        window.probed = false;
        await window.tavrel.listen('vesk:probe', () => { probed = true; });
        return true;)");
    if (!loaded) return fail("the vesk page", loaded.error());
    // A listener that hears an event after the page's own were added: so do they.
    sh.emit("vesk:probe", "{}");
    if (!test::spin_until([&] { return test::run_js(w.web_view(), "return probed;") == "true"; },
                          5s)) {
        return fail("the page does not hear events");
    }
    vesk->hit_test_ = std::make_unique<windows::HitTest>(sh, vesk->app_->sphere);
    if (!test::spin_until([&] { return vesk->app_->sphere->r > 0; }, 5s)) {
        return fail("the page never said where the vesk is");
    }
    return vesk;
}

Vesk::~Vesk() {
    if (timer_) g_source_remove(timer_);
}

void Vesk::play(Scene scene) {
    scene_ = scene;
    started_ = std::chrono::steady_clock::now();
    sent_ = 0;
    switch (scene) {
        case Scene::Rest:
            shell_->emit("vesk:state", R"({"state":"idle"})");
            return;
        case Scene::Listening:
            shell_->emit("vesk:state", R"({"state":"listening"})");
            break;
        case Scene::Speaking:
            shell_->emit("vesk:state", R"({"state":"speaking"})");
            break;
    }
    send_due();
}

// Sends what is due by now and sets a timer for the next.
void Vesk::send_due() {
    timer_ = 0;
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point next;
    if (scene_ == Scene::Listening) {
        while (started_ + sent_ * mic_every <= now) {
            shell_->emit("vesk:mic", R"({"data":")" + test::mic_block(sent_++) + R"("})");
        }
        next = started_ + sent_ * mic_every;
    } else {
        while (started_ + (sent_ - reply_ahead) * reply_every <= now) {
            shell_->emit("vesk:audio",
                         R"({"gen":1,"data":")" + test::spoken_chunk(sent_++) + R"("})");
        }
        next = started_ + (sent_ - reply_ahead) * reply_every;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    timer_ = g_timeout_add(
        static_cast<guint>(std::max<std::int64_t>(0, wait.count())),
        [](gpointer self) -> gboolean {
            static_cast<Vesk*>(self)->send_due();
            return G_SOURCE_REMOVE;
        },
        this);
}

Result<void> Vesk::count_frames() {
    auto done = test::run_js(window_->web_view(), count_frames_js);
    if (!done) return std::unexpected(done.error());
    return {};
}

Result<FrameCount> Vesk::frames() {
    auto read = test::run_js(window_->web_view(), read_frames_js);
    if (!read) return std::unexpected(read.error());
    boost::system::error_code error;
    const boost::json::value v = boost::json::parse(*read, error);
    if (error || !v.is_array() || v.as_array().size() != 9) return fail("frames: " + *read);
    const auto& a = v.as_array();
    const auto number = [&](std::size_t i) { return a[i].to_number<double>(); };
    return FrameCount{.seconds = number(0),
                      .frames = static_cast<int>(number(1)),
                      .callbacks = static_cast<int>(number(2)),
                      .mean_ms = number(3),
                      .p99_ms = number(4),
                      .p99_gap_ms = number(5),
                      .longest_gap_ms = number(6),
                      .longest_call_gap_ms = number(7),
                      .p99_late = number(8)};
}

}  // namespace tavrel::bench
