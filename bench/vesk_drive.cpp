#include "vesk_drive.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "app/access.hpp"
#include "app/commands.hpp"
#include "app/resources.hpp"
#include "runtime/msg.hpp"

namespace tavrel::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto mic_every = 20ms;     // the program's microphone blocks
constexpr auto reply_every = 100ms;  // one reply chunk's length
constexpr int reply_ahead = 3;       // chunks queued ahead of the one playing, as a stream keeps

std::string base64_le(const std::vector<std::int16_t>& samples) {
    std::vector<guint8> bytes;
    bytes.reserve(2 * samples.size());
    for (const std::int16_t s : samples) {
        bytes.push_back(static_cast<guint8>(s & 0xff));
        bytes.push_back(static_cast<guint8>((s >> 8) & 0xff));
    }
    g_autofree char* data = g_base64_encode(bytes.data(), bytes.size());
    return data;
}

// A voice at `pitch` with its harmonics, its loudness rising and falling four times a second
// like syllables; from 0 to about 0.45 of full scale.
double voice(double t, double pitch) {
    const double syllable = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t);
    double v = 0;
    for (int h = 1; h * pitch < 3500; ++h)
        v += std::sin(2 * std::numbers::pi * pitch * h * t + h) / std::sqrt(h);
    return syllable * v / 6;
}

// Microphone block `index` at 16 kHz, 20 ms: quiet noise during the first second, which the
// page's analyser calibrates on, then a voice. The same as the window tests' microphone.
std::string mic_block(int index) {
    constexpr int rate = 16000, block = 320;
    std::vector<std::int16_t> samples;
    std::uint32_t seed = 12345u + index;
    for (int i = 0; i < block; ++i) {
        const double t = static_cast<double>(index * block + i) / rate;
        seed = seed * 1664525u + 1013904223u;
        double v = (static_cast<double>(seed) / 4294967296.0 - 0.5) * 200;
        if (t > 1.0) v += 16000 * voice(t, 140);
        samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return base64_le(samples);
}

// Reply chunk `index` at 24 kHz (the page's playback rate), 100 ms of a spoken voice.
std::string reply_chunk(int index) {
    constexpr int rate = 24000, chunk = 2400;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < chunk; ++i) {
        const double t = static_cast<double>(index * chunk + i) / rate;
        samples.push_back(
            static_cast<std::int16_t>(std::clamp(16000 * voice(t, 180), -32768.0, 32767.0)));
    }
    return base64_le(samples);
}

// Counts the tasks that draw on a canvas in the document and times the frame callbacks, from
// the next frame on; installed once, reset on every call.
constexpr const char* count_frames_js = R"(
    const f = window.benchFrames ??= (() => {
      const f = {frames: 0, marked: false, log: [], drawnAt: []};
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
      const timed = (callback) => function (...args) {
        const before = f.frames, start = performance.now();
        try { return callback.apply(this, args); }
        finally { f.log.push(performance.now() - start, f.frames !== before ? 1 : 0); }
      };
      const plainTimeout = window.setTimeout.bind(window);
      window.setTimeout = (callback, delay, ...rest) => plainTimeout(
          typeof callback === 'function' && !(delay > 50) ? timed(callback) : callback, delay,
          ...rest);
      const plainFrame = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (callback) => plainFrame(timed(callback));
      return f;
    })();
    Object.assign(f, {frames: 0, log: [], drawnAt: [], since: performance.now()});
    return true;)";

constexpr const char* read_frames_js = R"(
    const f = window.benchFrames;
    const seconds = (performance.now() - f.since) / 1000;
    const drew = [];
    for (let i = 0; i < f.log.length; i += 2) if (f.log[i + 1]) drew.push(f.log[i]);
    const gaps = f.drawnAt.slice(1).map((t, i) => t - f.drawnAt[i]);
    const p99 = (v) => {
      const s = v.slice().sort((a, b) => a - b);
      return s.length ? s[Math.min(s.length - 1, Math.floor(0.99 * s.length))] : 0;
    };
    const mean = drew.length ? drew.reduce((a, b) => a + b, 0) / drew.length : 0;
    return [seconds, f.frames, f.log.length / 2, mean, p99(drew), p99(gaps)];)";

}  // namespace

std::optional<Scene> scene_named(std::string_view name) {
    if (name == "rest") return Scene::Rest;
    if (name == "listening") return Scene::Listening;
    if (name == "speaking") return Scene::Speaking;
    return std::nullopt;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // One timer at the deadline: a measured span must not wake the process more than the
    // program itself would.
    bool expired = false;
    const guint deadline = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer expired) -> gboolean {
            *static_cast<bool*>(expired) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(deadline);
    return done();
}

Result<std::string> run_js(webshell::Window& window, const std::string& body) {
    struct Outcome {
        std::optional<Result<std::string>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    webkit_web_view_call_async_javascript_function(
        window.web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(
                static_cast<std::shared_ptr<Outcome>*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error);
            if (!value) {
                (*held)->result = fail(error ? error->message : "no result");
                return;
            }
            g_autofree char* json = jsc_value_to_json(value, 0);
            (*held)->result = std::string(json ? json : "undefined");
        },
        new std::shared_ptr<Outcome>(outcome));
    if (!spin_until([&] { return outcome->result.has_value(); }, 10s)) {
        return fail("script timed out");
    }
    return *outcome->result;
}

Result<std::unique_ptr<Vesk>> Vesk::open(const std::function<void(WebKitWebView*)>& configure) {
    std::unique_ptr<Vesk> vesk(new Vesk);
    vesk->app_.emplace(runtime::MsgSender(runtime::make_runtime_channel(vesk->io_.get_executor())));
    const webshell::OwnPages pages = app::own_pages();
    auto shell = webshell::Shell::create(
        {.arguments = {"vesk_scene"},
         .pages = pages,
         .access = app::command_access({pages.origin(), app::remote_page_origins()}),
         .data_dir = std::nullopt});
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
    if (configure) configure(vesk->window_->web_view());
    if (auto placed = windows::place_window(sh); !placed) return fail("placing", placed.error());

    webshell::Window& w = *vesk->window_;
    if (!spin_until([&] { return w.origin() == pages.origin(); }, 10s)) {
        return fail("the vesk page did not load");
    }
    auto loaded = run_js(w, R"(
        if (document.readyState !== 'complete')
          await new Promise((done) => addEventListener('load', done, { once: true }));
        window.probed = false;
        await window.tavrel.listen('vesk:probe', () => { probed = true; });
        return true;)");
    if (!loaded) return fail("the vesk page", loaded.error());
    // A listener that hears an event after the page's own were added: so do they.
    sh.emit("vesk:probe", "{}");
    if (!spin_until([&] { return run_js(w, "return probed;") == "true"; }, 5s)) {
        return fail("the page does not hear events");
    }
    vesk->hit_test_ = std::make_unique<windows::HitTest>(sh, vesk->app_->sphere);
    if (!spin_until([&] { return vesk->app_->sphere->get().r > 0; }, 5s)) {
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
            shell_->emit("vesk:mic", R"({"data":")" + mic_block(sent_++) + R"("})");
        }
        next = started_ + sent_ * mic_every;
    } else {
        while (started_ + (sent_ - reply_ahead) * reply_every <= now) {
            shell_->emit("vesk:audio", R"({"gen":1,"data":")" + reply_chunk(sent_++) + R"("})");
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
    auto done = run_js(*window_, count_frames_js);
    if (!done) return std::unexpected(done.error());
    return {};
}

Result<FrameCount> Vesk::frames() {
    auto read = run_js(*window_, read_frames_js);
    if (!read) return std::unexpected(read.error());
    boost::system::error_code error;
    const boost::json::value v = boost::json::parse(*read, error);
    if (error || !v.is_array() || v.as_array().size() != 6) return fail("frames: " + *read);
    const auto& a = v.as_array();
    const auto number = [&](std::size_t i) { return a[i].to_number<double>(); };
    return FrameCount{
        number(0), static_cast<int>(number(1)), static_cast<int>(number(2)), number(3), number(4),
        number(5)};
}

}  // namespace tavrel::bench
