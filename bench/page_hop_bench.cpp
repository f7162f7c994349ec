// The page hop: from webshell::Shell::emit, called on a thread of its own as the runtime calls
// it, to the vesk page's listeners; the real vesk page in the vesk window of a shell set up as
// the program sets it up (its commands, a compositor, a private PulseAudio for
// the page's sound), quiet and while the page draws listening or speaking. Beside it the peer:
// the same event script evaluated straight into the same page from the main thread, the web
// engine's floor, so that the ratio is the shell's own share. Then the first reply chunk from
// emit to sound at the sink, part by part. Figures only; run by `make bench`.
//
// The page's clocks tick in whole milliseconds, but Date.now() is CLOCK_REALTIME floored to the
// millisecond, the clock the emitter reads to the nanosecond. An event emitted at a known place
// within a millisecond and received in millisecond D tells whether the hop was shorter than D's
// end minus the emit; emitting at ten places 0.1 ms apart gives the hop's distribution every
// 0.1 ms.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "audio/pulse_server.hpp"
#include "runtime/events.hpp"
#include "sink_clock.hpp"
#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "timing.hpp"
#include "webshell/bridge.hpp"
#include "webshell/own_pages.hpp"
#include "windows/vesk_signals.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using bench::percentile;
using bench::wall_ns;

constexpr std::int64_t ms_ns = 1'000'000;
constexpr int places = 10;  // emit places within a millisecond, 0.1 ms apart
constexpr int probes = 4000;

double ms(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// Spins until the wall clock is `place` tenths into a millisecond (within 20 µs); returns then.
// `meanwhile` runs while it waits (a main loop that must not starve).
std::int64_t at_place(int place, const std::function<void()>& meanwhile = {}) {
    const std::int64_t from = place * ms_ns / places, to = from + 20'000;
    for (;;) {
        const std::int64_t now = wall_ns();
        if (now % ms_ns >= from && now % ms_ns < to) return now;
        // Not within 50 µs of the place: time for what waits meanwhile.
        if (meanwhile && (from - now % ms_ns + ms_ns) % ms_ns > 50'000) meanwhile();
    }
}

// One event from the emit (wall clock, ns) to the page's millisecond stamp.
struct OneWay {
    std::int64_t sent;
    std::int64_t received_ms;
};

// The q-quantile of the one-way time, on the grid that the emit places give: the least x (ms)
// at which the share of events already received reaches q.
double one_way_quantile(const std::vector<OneWay>& events, double q) {
    struct Place {
        std::map<std::int64_t, int> ticks;  // whole milliseconds from the emit's to the stamp's
        double offset = 0;                  // the mean place within the millisecond, ms
        int count = 0;
    };
    std::vector<Place> at(places);
    for (const auto& e : events) {
        auto& p = at[static_cast<std::size_t>((e.sent % ms_ns) * places / ms_ns)];
        ++p.ticks[e.received_ms - e.sent / ms_ns];
        p.offset += ms(e.sent % ms_ns);
        ++p.count;
    }
    // Received before millisecond k after the emit's: the hop was shorter than k - offset.
    std::vector<std::pair<double, double>> shares;  // x, share shorter than x
    for (auto& p : at) {
        if (p.count == 0) continue;
        p.offset /= p.count;
        int before = 0;
        const std::int64_t first = std::min<std::int64_t>(0, p.ticks.begin()->first);
        for (std::int64_t k = first; k <= p.ticks.rbegin()->first + 1; ++k) {
            shares.emplace_back(static_cast<double>(k) - p.offset,
                                static_cast<double>(before) / p.count);
            if (auto it = p.ticks.find(k); it != p.ticks.end()) before += it->second;
        }
    }
    std::sort(shares.begin(), shares.end());
    for (const auto& [x, share] : shares) {
        if (share >= q) return x;
    }
    return NAN;
}

// What the page's probe sends back through the bench's command: its stamps of one event.
struct Echo {
    std::int64_t entry_ms;  // the bridge's event arrives, before any of the page's listeners
    std::int64_t exit_ms;   // after the page's own listener has run
    std::int64_t back;      // the command reaches the shell (wall clock, ns)
};

// The page's side: a listener in the window's capture phase, which comes before the bridge's
// listener on the document and so before every listener of the page; a listener through
// window.tavrel.listen, registered after the page's own and so called right after it; the echo
// through a command; and page-started calls at the tick of Date.now() for the return path.
constexpr const char* probe_script = R"(
    const bridge = window.tavrel;
    let entry = -1;
    addEventListener('tavrel:event', () => { entry = Date.now(); }, {capture: true});
    const probe = ({payload}) => {
      const exit = Date.now();
      if (payload.seq === undefined) return;
      bridge.invoke('bench_echo', {seq: payload.seq, entry, exit}).catch(() => {});
    };
    await Promise.all(['vesk:line', 'vesk:audio'].map((event) => bridge.listen(event, probe)));
    // The page's frame callbacks (its only 16 ms timer), timed, for what a listener waits behind.
    window.frameMs = [];
    const plain = window.setTimeout;
    window.setTimeout = (callback, delay, ...rest) => plain((...args) => {
      if (delay !== 16) return callback(...args);
      const start = performance.now();
      try { return callback(...args); } finally { frameMs.push(performance.now() - start); }
    }, delay, ...rest);
    window.benchReturn = async (n) => {
      for (let i = 0; i < n; i++) {
        const last = Date.now();
        let at;
        while ((at = Date.now()) === last) {}
        await bridge.invoke('bench_return', {at});
        await new Promise((done) => setTimeout(done, 1 + (i % 3)));
      }
    };
    return true;)";

class Harness {
  public:
    Harness()
        : shell_(program_shell()),
          app_{runtime::MsgSender(runtime::make_runtime_channel(io_.get_executor()))},
          events_(*shell_) {
        app::add_app_commands(*shell_, events_, app_,
                              [](std::string_view) -> Result<void> { return {}; });
        shell_->commands().add({"bench_echo",
                                {{"seq", webshell::ArgKind::Count},
                                 {"entry", webshell::ArgKind::Number},
                                 {"exit", webshell::ArgKind::Number}},
                                {std::string(windows::vesk_label)},
                                {app::own_pages().origin()},
                                [this](const webshell::Call& call) -> Result<boost::json::value> {
                                    const std::int64_t back = wall_ns();
                                    const std::lock_guard lock(mutex_);
                                    echoes_[call.args.count("seq")] = {
                                        std::llround(call.args.number("entry")),
                                        std::llround(call.args.number("exit")), back};
                                    echoed_.notify_all();
                                    return nullptr;
                                }});
        shell_->commands().add(
            {"bench_return",
             {{"at", webshell::ArgKind::Number}},
             {std::string(windows::vesk_label)},
             {app::own_pages().origin()},
             [this](const webshell::Call& call) -> Result<boost::json::value> {
                 const std::int64_t back = wall_ns();
                 const std::lock_guard lock(mutex_);
                 returns_.push_back(
                     static_cast<double>(back - std::llround(call.args.number("at")) * ms_ns) /
                     1e6);
                 return nullptr;
             }});
        vesk_ = *windows::open_vesk_window(*shell_, "Tavrel");
    }

    webshell::Shell& shell() { return *shell_; }
    webshell::Window& vesk() { return *vesk_; }

    // Waits (on any thread but the main one) for the echo of `seq`.
    std::optional<Echo> echo(std::uint64_t seq, std::chrono::milliseconds limit = 300ms) {
        std::unique_lock lock(mutex_);
        echoed_.wait_for(lock, limit, [&] { return echoes_.contains(seq); });
        auto it = echoes_.find(seq);
        return it == echoes_.end() ? std::nullopt : std::optional(it->second);
    }
    // On the main thread.
    std::optional<Echo> spin_for_echo(std::uint64_t seq) {
        spin_until(
            [&] {
                const std::lock_guard lock(mutex_);
                return echoes_.contains(seq);
            },
            300ms);
        const std::lock_guard lock(mutex_);
        auto it = echoes_.find(seq);
        return it == echoes_.end() ? std::nullopt : std::optional(it->second);
    }
    std::vector<double> take_returns() {
        const std::lock_guard lock(mutex_);
        return std::exchange(returns_, {});
    }
    std::size_t returns() {
        const std::lock_guard lock(mutex_);
        return returns_.size();
    }

  private:
    std::unique_ptr<webshell::Shell> shell_;
    boost::asio::io_context io_;
    app::AppState app_;
    app::PageEvents events_;
    webshell::Window* vesk_ = nullptr;
    std::mutex mutex_;
    std::condition_variable echoed_;
    std::map<std::uint64_t, Echo> echoes_;  // guarded by mutex_
    std::vector<double> returns_;           // ms; guarded by mutex_
};

// What the page is doing while the probes go: events from a thread of its own at the
// program's pace.
struct Load {
    const char* name;
    const char* state;
    std::function<void(webshell::Shell&, int)> tick;  // called every `every`
    std::chrono::milliseconds every;
};

class Background {
  public:
    Background(webshell::Shell& shell, const Load& load) : shell_(shell), load_(load) {
        shell.emit("vesk:state", std::string(R"({"state":")") + load.state + "\"}");
        if (load.tick) thread_ = std::thread([this] { run(); });
    }
    ~Background() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; !stop_; ++i) {
            load_.tick(shell_, i);
            next += load_.every;
            std::this_thread::sleep_until(next);
        }
    }
    webshell::Shell& shell_;
    const Load& load_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

std::string reply_audio(std::uint64_t gen, std::int64_t seq) {
    static const std::string data = reply_chunk(200);
    std::string out = "{\"gen\":" + std::to_string(gen) + ",\"data\":\"" + data + "\"";
    if (seq >= 0) out += ",\"seq\":" + std::to_string(seq);
    return out + "}";
}

// A probe: the event and its payload for sequence number `seq`.
struct Probe {
    const char* name;
    std::string_view event;
    std::function<std::string(std::uint64_t seq)> payload;
};

struct Figures {
    std::vector<OneWay> entry, exit;
    std::vector<double> round_trip;  // emit to the echo at the shell, ms
    int lost = 0;

    // One probe sent at `sent`: its echo's figures, or a loss.
    void add(std::int64_t sent, const std::optional<Echo>& echo) {
        if (!echo || echo->entry_ms < 0) {
            ++lost;
            return;
        }
        entry.push_back({sent, echo->entry_ms});
        exit.push_back({sent, echo->exit_ms});
        round_trip.push_back(ms(echo->back - sent));
    }
};

std::uint64_t next_seq = 1;

// The shell's path: emit() on a thread of its own, as the runtime and the capture call it.
Figures through_shell(Harness& h, const Probe& probe) {
    Figures f;
    std::thread emitter([&] {
        std::mt19937 random(7);
        for (int i = 0; i < probes; ++i) {
            const std::uint64_t seq = next_seq++;
            std::string payload = probe.payload(seq);
            const std::int64_t sent = at_place(i % places);
            h.shell().emit(probe.event, std::move(payload));
            f.add(sent, h.echo(seq));
            std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 1500));
        }
    });
    std::atomic<bool> done = false;
    std::thread watcher([&] {
        emitter.join();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    spin_until([&] { return done.load(); }, 10min);
    watcher.join();
    return f;
}

// The peer: the same call, as the shell makes it, into the same page at once
// from the main thread, with no queue and no thread in between.
Figures straight_in(Harness& h, const Probe& probe) {
    Figures f;
    std::mt19937 random(7);
    for (int i = 0; i < probes; ++i) {
        const std::uint64_t seq = next_seq++;
        const std::string message =
            webshell::bridge::event_message(probe.event, probe.payload(seq));
        const std::int64_t sent =
            at_place(i % places, [] { g_main_context_iteration(nullptr, FALSE); });
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "message", g_variant_new_string(message.c_str()));
        webkit_web_view_call_async_javascript_function(
            h.vesk().web_view(), webshell::bridge::event_function, -1,
            g_variant_dict_end(&arguments), webshell::bridge::world, nullptr, nullptr, nullptr,
            nullptr);
        f.add(sent, h.spin_for_echo(seq));
        const auto pause =
            std::chrono::steady_clock::now() + std::chrono::microseconds(500 + random() % 1500);
        spin_until([&] { return std::chrono::steady_clock::now() >= pause; }, 5ms);
    }
    return f;
}

// The queue alone: a task posted from another thread until it runs on the main thread.
std::vector<double> queue_hops(Harness& h, int count) {
    std::vector<double> hops;
    std::mutex mutex;
    std::atomic<bool> done = false;
    std::thread poster([&] {
        for (int i = 0; i < count; ++i) {
            std::atomic<bool> ran = false;
            const std::int64_t sent = wall_ns();
            h.shell().post([&, sent] {
                const std::lock_guard lock(mutex);
                hops.push_back(ms(wall_ns() - sent));
                ran = true;
            });
            while (!ran) std::this_thread::sleep_for(50us);
            std::this_thread::sleep_for(std::chrono::microseconds(500 + (i * 7919) % 1500));
        }
        done = true;
        g_main_context_wakeup(nullptr);
    });
    spin_until([&] { return done.load(); }, 5min);
    poster.join();
    return hops;
}

// The return path: calls the page starts at the tick of Date.now(), until they reach the shell.
std::vector<double> return_path(Harness& h, int count) {
    h.take_returns();
    EXPECT_TRUE(run_js(h.vesk(), "benchReturn(" + std::to_string(count) + "); return true;"));
    spin_until([&] { return h.returns() >= static_cast<std::size_t>(count); }, 2min);
    return h.take_returns();
}

void print_row(const char* what, const std::vector<OneWay>& ours, const std::vector<OneWay>& peer) {
    const double p50 = one_way_quantile(ours, 0.5), p99 = one_way_quantile(ours, 0.99);
    const double peer50 = one_way_quantile(peer, 0.5), peer99 = one_way_quantile(peer, 0.99);
    std::printf("  %-36s %7.2f %7.2f %7.2f   %7.2f %7.2f   %5.2fx %5.2fx\n", what, p50,
                one_way_quantile(ours, 0.9), p99, peer50, peer99, p50 / peer50, p99 / peer99);
}

void print_exact(const char* what, const std::vector<double>& ours,
                 const std::vector<double>& peer) {
    std::printf("  %-36s %7.2f %7.2f %7.2f", what, percentile(ours, 50), percentile(ours, 90),
                percentile(ours, 99));
    if (peer.empty()) {
        std::printf("\n");
        return;
    }
    std::printf("   %7.2f %7.2f   %5.2fx %5.2fx\n", percentile(peer, 50), percentile(peer, 99),
                percentile(ours, 50) / percentile(peer, 50),
                percentile(ours, 99) / percentile(peer, 99));
}

void measure(Harness& h, const Load& load, const Probe& probe) {
    const Background background(h.shell(), load);
    spin_until([] { return false; }, 1s);  // the page settles into the state
    run_js(h.vesk(), "frameMs.length = 0; return true;");
    const std::int64_t start = wall_ns();
    const auto queue = queue_hops(h, 1000);
    const Figures ours = through_shell(h, probe);
    const Figures peer = straight_in(h, probe);
    const auto back = return_path(h, 1000);
    const double seconds = ms(wall_ns() - start) / 1000;
    std::vector<double> frames;
    std::istringstream list(run_js(h.vesk(), "return frameMs.join(' ');").value_or("\"\""));
    list.ignore();  // the JSON string's quote
    for (double frame; list >> frame;) frames.push_back(frame);
    double busy = 0;
    for (double frame : frames) busy += frame;
    std::printf("%s, %s probes (%zu through the shell, %zu straight in; lost %d, %d)\n", load.name,
                probe.name, ours.entry.size(), peer.entry.size(), ours.lost, peer.lost);
    print_row("emit -> page, before its listeners", ours.entry, peer.entry);
    print_row("emit -> page, its listener returned", ours.exit, peer.exit);
    print_exact("emit -> page -> echo at the shell", ours.round_trip, peer.round_trip);
    print_exact("page -> command at the shell", back, {});
    print_exact("post -> task on the main thread", queue, {});
    std::printf("  %-36s %7.2f %7.2f %7.2f   (%.0f a second, busy %.1f%% of the time)\n",
                "the page's frame callbacks", percentile(frames, 50), percentile(frames, 90),
                percentile(frames, 99), static_cast<double>(frames.size()) / seconds,
                busy / 10 / seconds);
    std::fflush(stdout);
}

// The shell's own work for an event before the engine: the payload, and the script around it.
void print_building() {
    const std::vector<std::byte> chunk(9600);  // the server's 0.2 s of 24 kHz samples
    std::vector<double> payload, script;
    std::string built;
    for (int i = 0; i < 2000; ++i) {
        std::int64_t start = wall_ns();
        built = runtime::audio_payload(1, chunk);
        payload.push_back(ms(wall_ns() - start) * 1000);
        start = wall_ns();
        const std::string text = webshell::bridge::event_message("vesk:audio", built);
        script.push_back(ms(wall_ns() - start) * 1000);
    }
    std::printf("\nbuilding a reply chunk's event (0.2 s, %zu bytes of payload), us:\n",
                built.size());
    print_exact("audio_payload (base64, JSON)", payload, {});
    print_exact("bridge::event_message", script, {});
}

// The page's own work for a first reply chunk, from a hundred chunks dispatched in a row.
void print_page_work(Harness& h) {
    const std::string chunk = reply_chunk(200);
    auto costs = run_js(h.vesk(), "const data = '" + chunk + R"(';
        const n = 100, gen0 = 1e6;
        const detail = (gen) => JSON.stringify({event: 'vesk:audio', payload: {gen, data}});
        let start = performance.now();
        for (let i = 0; i < n; i++) {
          document.dispatchEvent(new CustomEvent('tavrel:event', {detail: detail(gen0 + i)}));
        }
        const whole = (performance.now() - start) / n;
        const text = detail(gen0);
        start = performance.now();
        for (let i = 0; i < n; i++) JSON.parse(text);
        const parse = (performance.now() - start) / n;
        start = performance.now();
        for (let i = 0; i < n; i++) atob(data);
        const decode = (performance.now() - start) / n;
        document.dispatchEvent(new CustomEvent('tavrel:event',
            {detail: JSON.stringify({event: 'vesk:audio-stop', payload: {}})}));
        return [whole, parse, decode];)");
    double whole = 0, parse = 0, decode = 0;
    std::sscanf(costs.value_or("[0,0,0]").c_str(), "[%lf,%lf,%lf]", &whole, &parse, &decode);
    std::printf(
        "the page's work for a first reply chunk, mean of 100 in a row, ms:\n"
        "  %-36s %7.3f\n  %-36s %7.3f\n  %-36s %7.3f\n",
        "event parsed, player.push (all)", whole, "  of which JSON.parse of the event", parse,
        "  of which atob of the samples", decode);
}

// The sound's peer: the same chunk played by a bare ALSA client on the same PulseAudio server
// (ALSA's default device is PulseAudio here), 24 kHz with a 10 ms buffer, kept writing silence
// in 5 ms periods between chunks as the page's audio context runs on; from the write of the
// chunk's first period to its onset at the sink.
std::vector<double> bare_client(const bench::SinkClock& sink, int chunks) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) != 0) return {};
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 24000, 1,
                           10'000) != 0) {
        snd_pcm_close(pcm);
        return {};
    }
    std::vector<std::int16_t> tone;
    for (int i = 0; i < 24 * 200; ++i) {
        tone.push_back(
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * i / 24000.0)));
    }
    constexpr std::size_t period = 120;  // 5 ms
    const std::vector<std::int16_t> silence(period);
    std::atomic<std::int64_t> written = 0;  // the chunk's first period, wall clock
    std::atomic<bool> wanted = false, stop = false;
    std::thread writer([&] {
        std::size_t at = tone.size();
        while (!stop) {
            if (wanted.exchange(false)) at = 0;
            const std::int16_t* data = at < tone.size() ? tone.data() + at : silence.data();
            if (at == 0) written = wall_ns();
            // Blocks while the buffer is full: the device paces the writer.
            if (snd_pcm_writei(pcm, data, period) < 0) snd_pcm_prepare(pcm);
            if (at < tone.size()) at += period;
        }
    });
    std::vector<double> onsets;
    std::this_thread::sleep_for(1s);  // the stream starts
    for (int i = 0; i < chunks; ++i) {
        written = 0;
        wanted = true;
        std::this_thread::sleep_for(600ms);
        const std::int64_t at = written;
        if (const auto onset = sink.first(at); at && onset) onsets.push_back(ms(*onset - at));
    }
    stop = true;
    writer.join();
    snd_pcm_close(pcm);
    return onsets;
}

// Sound from the emit of a first reply chunk to its onset at the sink, with the page's stamps.
void print_sound(Harness& h) {
    const bench::SinkClock sink;
    auto latencies = run_js(h.vesk(), R"(
        const context = new AudioContext({latencyHint: 'interactive', sampleRate: 24000});
        await context.resume();
        await new Promise((done) => setTimeout(done, 300));
        const out = [context.baseLatency ?? -1, context.outputLatency ?? -1];
        await context.close();
        return out;)");
    std::vector<double> hop, handler, after, whole;
    std::string pulse;
    for (int i = 0; i < 25; ++i) {
        const std::uint64_t seq = next_seq++;
        std::string payload = reply_audio(seq, static_cast<std::int64_t>(seq));
        const std::int64_t sent = wall_ns();
        h.shell().emit("vesk:audio", std::move(payload));
        spin_until([] { return false; }, 300ms);
        if (i == 0) {
            // While the chunk plays: what PulseAudio says of the page's stream.
            std::FILE* p = popen("pactl list sink-inputs 2>/dev/null | grep -i latency", "r");
            char line[256];
            while (p && std::fgets(line, sizeof line, p)) pulse += line;
            if (p) pclose(p);
        }
        spin_until([] { return false; }, 400ms);
        const auto echo = h.spin_for_echo(seq);
        const auto onset = sink.first(sent);
        if (i < 3 || !echo || !onset) continue;  // the first start the audio output
        const double exit_mid = static_cast<double>(echo->exit_ms) + 0.5;
        hop.push_back(static_cast<double>(echo->entry_ms) + 0.5 - ms(sent));
        handler.push_back(static_cast<double>(echo->exit_ms - echo->entry_ms));
        after.push_back(ms(*onset) - exit_mid);
        whole.push_back(ms(*onset - sent));
    }
    std::printf("\nfirst reply chunk, emit -> sound at the sink (monitor), %zu chunks, ms:\n",
                whole.size());
    print_exact("emit -> page, before its listeners", hop, {});
    print_exact("page's listener (player.push)", handler, {});
    print_exact("listener returned -> sound at sink", after, {});
    print_exact("emit -> sound at sink", whole, {});
    const auto bare = bare_client(sink, 20);
    print_exact("peer: bare ALSA client, write -> sound", bare, {});
    std::printf(
        "  (page stamps are whole ms, taken as their middle)\n"
        "  the player starts the first chunk LEAD = 20 ms after the context's clock;\n"
        "  a new AudioContext like the player's says [baseLatency, outputLatency] = %s s\n"
        "  PulseAudio on the page's stream:\n%s",
        latencies.value_or("?").c_str(), pulse.c_str());
}

TEST(PageHopBench, PrintsTheFigures) {
    audio::test::PulseServer pulse;
    ASSERT_TRUE(pulse.running()) << pulse.log();
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    Child compositor({"xcompmgr"});
    ASSERT_TRUE(spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
    windows::choose_renderer();
    Harness h;
    ASSERT_TRUE(windows::place_window(h.shell()));
    ASSERT_TRUE(wait_for_page(h.vesk(), app::own_pages().origin()));
    ASSERT_EQ(run_js(h.vesk(), probe_script).value_or(""), "true");
    spin_until([] { return false; }, 1s);

    std::ifstream loadavg("/proc/loadavg");
    std::string load_now;
    std::getline(loadavg, load_now);
    std::printf("\nload average at the start: %s, %u cores\n", load_now.c_str(),
                std::thread::hardware_concurrency());
    std::printf(
        "page hop, ms: the vesk page in the vesk window, xcompmgr; %d probes a row, each\n"
        "emitted at one of %d places within a millisecond, 0.5-2 ms apart after its echo.\n"
        "Ours: Shell::emit from a thread of its own; peer: the same script evaluated into the\n"
        "page from the main thread. One-way rows: on a 0.1 ms grid, from the page's Date.now()\n"
        "against the emitter's wall clock; the others exact.\n",
        probes, places);
    std::printf("  %-36s %7s %7s %7s   %7s %7s   %6s %6s\n", "", "p50", "p90", "p99", "peer50",
                "peer99", "r50", "r99");
    const Probe line{"vesk:line", runtime::event::line, [](std::uint64_t seq) {
                         return R"({"text":"what time is it","seq":)" + std::to_string(seq) + "}";
                     }};
    const Probe first_chunk{
        "vesk:audio (a first 0.2 s chunk)", runtime::event::audio,
        [](std::uint64_t seq) { return reply_audio(seq, static_cast<std::int64_t>(seq)); }};
    const Load quiet{"quiet (idle)", "idle", {}, 1s};
    const Load listening{"listening, vesk:mic at 50/s", "listening",
                         [](webshell::Shell& shell, int i) {
                             shell.emit("vesk:mic", R"({"data":")" + mic_block(i) + "\"}");
                         },
                         20ms};
    const Load speaking{
        "speaking, a 0.2 s vesk:audio chunk every 0.2 s", "speaking",
        [](webshell::Shell& shell, int) { shell.emit("vesk:audio", reply_audio(1, -1)); }, 200ms};
    measure(h, quiet, line);
    measure(h, listening, line);
    measure(h, speaking, line);
    measure(h, quiet, first_chunk);
    h.shell().emit("vesk:state", R"({"state":"idle"})");
    print_building();
    print_page_work(h);
    print_sound(h);
}

}  // namespace
}  // namespace tavrel::test
