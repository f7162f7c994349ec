#pragma once

#include <functional>
#include <future>
#include <thread>

#include "audio/input_stream.hpp"
#include "audio/resampler.hpp"
#include "util/error.hpp"

// The default microphone, as blocks of 16 kHz mono 16-bit samples.
namespace tavrel::audio {

// Takes each block, also an empty one. Runs on the device's thread, never concurrently with
// itself, and must return soon and not throw. Destroyed with the stream.
using Callback = std::move_only_function<void(Block block)>;

// Opens the default capture device in its default configuration with a callback that converts
// each device block and hands it to `callback`. The stream is not running yet. Logs the device.
Result<InputStream> open_stream(Callback callback);

// A running capture. Destroying it, from any thread but its own callback's, stops the device and
// returns once no block will reach the callback any more.
class [[nodiscard]] Capture {
  public:
    Capture(Capture&& other) noexcept = default;
    Capture& operator=(Capture&& other) noexcept;
    ~Capture();

  private:
    friend Result<Capture> start(Callback callback);
    Capture(std::promise<void> stop, std::thread thread);
    void stop();

    std::promise<void> stop_;  // set, then dropped: either one ends the capture thread's wait
    std::thread thread_;       // the capture thread, which owns the stream
};

// Starts a capture on a thread of its own and returns once the device runs, or with the error
// that kept it from running; then no thread is left. Blocks may reach `callback` shortly before
// it returns.
Result<Capture> start(Callback callback);

}  // namespace tavrel::audio
