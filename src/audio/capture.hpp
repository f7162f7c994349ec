#pragma once

#include <functional>
#include <utility>

#include "audio/input_stream.hpp"
#include "audio/resampler.hpp"
#include "util/error.hpp"

// The default microphone, as blocks of 16 kHz mono 16-bit samples.
namespace tavrel::audio {

// Takes each block, also an empty one. Runs on the device's thread, never concurrently with
// itself, and must return soon and not throw. Destroyed with the stream.
using Callback = std::move_only_function<void(Block block)>;
// Told once, on the device's thread, that the device has stopped delivering for good (it went
// away, its server ended): no block follows. Must return soon and not throw.
using Failure = std::move_only_function<void(const Error& error)>;

// Opens the default capture device in its default configuration with a callback that converts
// each device block and hands it to `callback`. The stream is not running yet. Logs the device
// and every error of the running stream.
Result<InputStream> open_stream(Callback callback, Failure failure = {});

// A running capture: the stream, started. Destroying it, from any thread but its own callback's,
// stops the device and returns once no block will reach the callback any more.
class [[nodiscard]] Capture {
  public:
    Capture(Capture&& other) noexcept = default;
    // Stops the capture it held first.
    Capture& operator=(Capture&& other) noexcept = default;
    ~Capture() = default;

  private:
    friend Result<Capture> start(Callback callback, Failure failure);
    explicit Capture(InputStream stream) : stream_(std::move(stream)) {}

    InputStream stream_;
};

// Opens the default capture device and starts it, on the caller's thread, and returns once the
// device runs, or with the error that kept it from running; then nothing is left running.
// Blocks may reach `callback` shortly before it returns. `failure` hears of a device that stops
// for good while the capture runs.
Result<Capture> start(Callback callback, Failure failure = {});

}  // namespace tavrel::audio
