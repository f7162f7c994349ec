#pragma once

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Clocks the benchmarks share: the wall clock, which the vesk page reads too (its Date.now() is
// CLOCK_REALTIME floored to the millisecond), and the moment sound starts at the default sink.
namespace tavrel::bench {

inline std::int64_t wall_ns() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

// When sound starts at the sink the page plays to: its monitor, read by parec with 5 ms
// fragments. An onset is the first loud sample after 5 ms of quiet, placed back from the moment
// its read returned by the samples that came after it in that read.
class SinkClock {
  public:
    SinkClock()
        : parec_(popen("exec parec --device=@DEFAULT_MONITOR@ --raw --format=s16le --rate=48000 "
                       "--channels=1 --latency-msec=5 2>/dev/null",
                       "r")),
          reader_([this] { read(); }) {}
    ~SinkClock() {
        stop_ = true;
        reader_.join();              // parec writes all the time: the reader sees the flag soon
        if (parec_) pclose(parec_);  // ends parec: its next write fails
    }
    SinkClock(const SinkClock&) = delete;
    SinkClock& operator=(const SinkClock&) = delete;

    // The first onset at or after `since` (wall clock, ns).
    std::optional<std::int64_t> first(std::int64_t since) const {
        const std::lock_guard lock(mutex_);
        for (auto at : onsets_) {
            if (at >= since) return at;
        }
        return std::nullopt;
    }

  private:
    static constexpr int rate = 48000;
    static constexpr int quiet_before = rate / 200;  // 5 ms
    static constexpr int loud = 64;

    void read() {
        if (!parec_) return;
        const int fd = fileno(parec_);
        std::vector<unsigned char> bytes(rate / 5 * 2 + 1);  // 100 ms, and an odd byte kept
        std::size_t kept = 0;
        int quiet = 0;
        while (!stop_) {
            const ssize_t got = ::read(fd, bytes.data() + kept, bytes.size() - kept);
            if (got <= 0) return;
            const std::int64_t now = wall_ns();
            const std::size_t total = kept + static_cast<std::size_t>(got);
            const std::size_t samples = total / 2;
            for (std::size_t i = 0; i < samples; ++i) {
                const auto s = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
                if (std::abs(s) <= loud) {
                    ++quiet;
                    continue;
                }
                if (quiet >= quiet_before) {
                    const auto after = static_cast<std::int64_t>(samples - i);
                    const std::lock_guard lock(mutex_);
                    onsets_.push_back(now - after * 1'000'000'000LL / rate);
                }
                quiet = 0;
            }
            kept = total % 2;
            if (kept) bytes[0] = bytes[total - 1];
        }
    }

    std::FILE* parec_;
    mutable std::mutex mutex_;
    std::vector<std::int64_t> onsets_;  // guarded by mutex_
    std::atomic<bool> stop_ = false;
    std::thread reader_;
};

}  // namespace tavrel::bench
