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
#include "support/files.hpp"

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
    // Stops the server where it stands (SIGSTOP), as a hung one would: its clients hear nothing
    // more and no error either.
    void freeze();
    // Starts a new server in place of this one (killing it if it still runs), on the same
    // socket, as a desktop's session manager would; true once the new one listens.
    bool restart();

    // Feeds the pipe from a thread of its own with one stereo frame over and over, in 20 ms
    // chunks at real-time pace, until the server goes or `stop_feeding`.
    void feed(std::int16_t left, std::int16_t right);
    void stop_feeding();
    // While feeding: these interleaved stereo frames go into the pipe next, in place of the
    // repeated frame, then the repeated frame again.
    void play(std::vector<std::int16_t> frames);

  private:
    bool start();

    tavrel::test::TempDir dir_{"audio"};
    std::filesystem::path fifo_;
    std::filesystem::path socket_;
    std::filesystem::path script_;
    pid_t pid_ = -1;
    std::optional<std::string> saved_server_;
    std::optional<AlsaDefault> alsa_;
    std::atomic<bool> feeding_ = false;
    std::mutex queued_mutex_;
    std::deque<std::int16_t> queued_;  // guarded by queued_mutex_
    std::thread feeder_;
};

// What reaches the default sink of the server in PULSE_SERVER, read from the sink's monitor by
// `parec` (mono, 16 bits) while this lives or until the server goes.
class SinkMonitor {
  public:
    SinkMonitor();
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;
    ~SinkMonitor();

    // Waits up to `limit` until sound, silence included, comes in: the recorder takes a while
    // to start.
    bool flowing(std::chrono::milliseconds limit) const;
    // The loudest sample so far.
    int loudest() const { return peak_; }

  private:
    pid_t pid_ = -1;
    std::atomic<int> peak_ = 0;
    std::atomic<long> read_ = 0;
    std::thread reader_;
};

}  // namespace tavrel::audio::test
