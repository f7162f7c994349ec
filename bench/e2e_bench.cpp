// Latency of whole turns on loopback: the real program against the real local server, as the
// end-to-end suite runs them, beside a python3-websockets client playing the same turns against
// the same server (e2e_peer.py). Over 20 spoken "what time is it" turns, from the end of speech:
// the heard text whole on the vesk, the reply text on the vesk, and the first reply sound out of
// the page (the private PulseAudio server's sink, recorded with parec). The peer's figures are
// the same server messages arriving at a bare client; the difference is the program's own share.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/session.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
constexpr int turns = 20;

// The program's log lines with the moment each appeared, read every millisecond: the log's own
// stamps are whole seconds.
class LogClock {
  public:
    explicit LogClock(std::filesystem::path file)
        : file_(std::move(file)), reader_([this] { read(); }) {}
    ~LogClock() {
        stop_ = true;
        reader_.join();
    }

    // When a line holding `text` first appeared at or after `since`.
    std::optional<Clock::time_point> first(std::string_view text, Clock::time_point since) const {
        const std::lock_guard lock(mutex_);
        for (const auto& [at, line] : lines_) {
            if (at >= since && line.contains(text)) return at;
        }
        return std::nullopt;
    }

  private:
    void read() {
        std::size_t offset = 0;
        std::string partial;
        while (!stop_) {
            std::ifstream in(file_, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(offset));
            std::stringstream fresh;
            fresh << in.rdbuf();
            const std::string text = fresh.str();
            offset += text.size();
            const auto now = Clock::now();
            partial += text;
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                const std::lock_guard lock(mutex_);
                lines_.emplace_back(now, partial.substr(0, end));
                partial.erase(0, end + 1);
            }
            std::this_thread::sleep_for(1ms);
        }
    }

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;  // guarded by mutex_
    std::atomic<bool> stop_ = false;
    std::thread reader_;
};

// When sound starts at the sink the page plays to: its monitor recorded by parec in 5 ms pieces.
class SoundClock {
  public:
    SoundClock()
        : parec_(popen("exec parec --device=@DEFAULT_MONITOR@ --raw --format=s16le --rate=48000 "
                       "--channels=1 --latency-msec=5 2>/dev/null",
                       "r")),
          reader_([this] { read(); }) {}
    ~SoundClock() {
        stop_ = true;
        reader_.join();  // parec writes all the time: the reader sees the flag within a piece
        if (parec_) pclose(parec_);  // ends parec: its next write fails
    }

    // The first moment of sound at or after `since`.
    std::optional<Clock::time_point> first(Clock::time_point since) const {
        const std::lock_guard lock(mutex_);
        for (auto at : onsets_) {
            if (at >= since) return at;
        }
        return std::nullopt;
    }

  private:
    void read() {
        if (!parec_) return;
        std::int16_t piece[240];
        bool sounding = false;
        while (!stop_ && std::fread(piece, sizeof piece, 1, parec_) == 1) {
            const bool loud = std::any_of(std::begin(piece), std::end(piece),
                                          [](std::int16_t s) { return std::abs(s) > 64; });
            if (loud && !sounding) {
                const std::lock_guard lock(mutex_);
                onsets_.push_back(Clock::now());
            }
            sounding = loud;
        }
    }

    std::FILE* parec_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> onsets_;  // guarded by mutex_
    std::atomic<bool> stop_ = false;
    std::thread reader_;
};

double percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// The peer's figures: a line per figure, its name and then the milliseconds of each turn.
std::map<std::string, std::vector<double>> run_peer() {
    std::map<std::string, std::vector<double>> figures;
    std::FILE* peer =
        popen(fmt::format("/usr/bin/python3 '{}' 8080 {}", TAVREL_E2E_PEER, turns).c_str(), "r");
    if (!peer) return figures;
    char line[8192];
    while (std::fgets(line, sizeof line, peer)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        for (double ms; words >> ms;) figures[name].push_back(ms);
    }
    pclose(peer);
    return figures;
}

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& peer) {
    if (ours.empty() || peer.empty()) {
        fmt::print("{:<28} {} turns measured, peer {}\n", what, ours.size(), peer.size());
        return;
    }
    const double p50 = percentile(ours, 0.5), peer_p50 = percentile(peer, 0.5);
    fmt::print("{:<28} {:7.1f} {:7.1f} {:7.1f}   {:7.1f} {:7.1f}   {:+7.1f}  {:5.2f}x\n", what, p50,
               percentile(ours, 0.9), *std::max_element(ours.begin(), ours.end()), peer_p50,
               percentile(peer, 0.9), p50 - peer_p50, peer_p50 > 0 ? p50 / peer_p50 : 0.0);
}

}  // namespace

int main() {
    tavrel::e2e::Session session(TAVREL_E2E_ARTIFACTS, "{}");
    if (const auto failure = session.failure(); !failure.empty()) {
        fmt::print(stderr, "{}\n", failure);
        return 1;
    }
    if (!session.sign_in() || !session.log().next("nothing pending at start")) {
        fmt::print(stderr, "sign-in failed\n");
        return 1;
    }
    const LogClock lines(session.dir() / "program.log");
    const SoundClock sound;
    std::vector<double> heard, replied, sounded;
    int missed = 0;
    // One turn first, not counted: the server's first recognition is its slowest.
    for (int turn = 0; turn <= turns; ++turn) {
        auto& log = session.log();
        log.skip();
        const auto start = Clock::now();
        if (!session.press_talk() || !session.speak("what time is it")) return 1;
        const bool rested = log.next("effect Vesk(Idle)", 20s);
        const auto spoken = session.spoken();
        const auto heard_at = lines.first("effect Vesk(Thinking)", start);
        const auto replied_at = lines.first(R"(effect Line("It is )", start);
        const auto sounded_at = sound.first(start);
        if (turn == 0) continue;
        if (!rested || !heard_at || !replied_at) {
            ++missed;
            continue;
        }
        heard.push_back(Ms(*heard_at - spoken).count());
        replied.push_back(Ms(*replied_at - spoken).count());
        if (sounded_at) sounded.push_back(Ms(*sounded_at - spoken).count());
    }
    auto peer = run_peer();

    fmt::print("e2e_bench: {} turns on loopback against tavrel-server, ms from the end of speech\n",
               turns);
    fmt::print("{:<28} {:>7} {:>7} {:>7}   {:>7} {:>7}   {:>7}  {:>6}\n", "", "p50", "p90", "max",
               "peer50", "peer90", "share", "ratio");
    print("heard text whole", heard, peer["endpoint"]);
    print("reply text", replied, peer["reply"]);
    print("first reply sound / chunk", sounded, peer["audio"]);
    fmt::print(
        "tavrel: on the vesk (its log, read every ms) and out of the page (the sink's "
        "monitor);\npeer: a python3-websockets client receiving the same server messages; "
        "share = p50 - peer50\n");
    if (missed) fmt::print("{} turns misheard, left out\n", missed);
}
