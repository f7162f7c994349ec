#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/alsa_default.hpp"

namespace tavrel::audio::test {

// A private PulseAudio server whose default source is a pipe, with ALSA's `default` device
// pointed at it for this process: the path most desktops take, at the pace the pipe is fed.
class PulseServer {
  public:
    // Starts the server and waits (bounded) until it listens; `running()` tells whether it does.
    PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;
    ~PulseServer();

    bool running() const { return pid_ > 0; }
    // What the server said, for a failure message.
    std::string log() const;
    // Ends the server at once, as a crash would.
    void kill();

    // Feeds the pipe from a thread of its own with one stereo frame over and over, in 20 ms
    // chunks at real-time pace, until the server goes or `stop_feeding`.
    void feed(std::int16_t left, std::int16_t right);
    void stop_feeding();
    // While feeding: these interleaved stereo frames go into the pipe next, in place of the
    // repeated frame, then the repeated frame again.
    void play(std::vector<std::int16_t> frames);

  private:
    TempDir dir_;
    std::filesystem::path fifo_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::optional<std::string> saved_server_;
    std::optional<AlsaDefault> alsa_;
    std::atomic<bool> feeding_ = false;
    std::mutex queued_mutex_;
    std::deque<std::int16_t> queued_;  // guarded by queued_mutex_
    std::thread feeder_;
};

}  // namespace tavrel::audio::test
