/*
 * Captures the microphone on two threads and converts device blocks to 16 kHz mono. start spawns
 * capture_thread, which opens and starts the stream, reports the outcome through one promise and
 * then sleeps until a second promise ends its wait. The samples take another path: the device's
 * read thread calls the closure made by converting, which resamples each block and passes it to
 * the callback. The stream is a local of the capture thread, so ending that thread closes the
 * device.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <concepts>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "audio/alsa_device.hpp"
#include "audio/sample_format.hpp"
#include "util/log.hpp"

namespace tavrel::audio {
namespace {

// The data path for devices delivering `Sample`s: floats (F32 as they come), resampled, handed on.
template <class Sample>
alsa::DataCallback converting(Resampler resampler, Callback callback) {
    // The resampler lives in the closure because its read position carries over from one block to
    // the next; a closure must therefore serve one stream only.
    return [resampler = std::move(resampler), callback = std::move(callback),
            floats = std::vector<float>()](std::span<const std::byte> bytes) mutable {
        const std::span<const Sample> samples(reinterpret_cast<const Sample*>(bytes.data()),
                                              bytes.size() / sizeof(Sample));
        if constexpr (std::same_as<Sample, float>) {
            callback(resampler.push(samples));
        } else {
            // Grows to the largest block once, then is reused.
            floats.resize(samples.size());
            std::ranges::transform(samples, floats.begin(), [](Sample s) { return to_float(s); });
            callback(resampler.push(floats));
        }
    };
}

alsa::DataCallback converting(SampleFormat format, Resampler resampler, Callback callback) {
    switch (format) {
        case SampleFormat::F32:
            return converting<float>(std::move(resampler), std::move(callback));
        case SampleFormat::I16:
            return converting<std::int16_t>(std::move(resampler), std::move(callback));
        case SampleFormat::U16:
            return converting<std::uint16_t>(std::move(resampler), std::move(callback));
    }
    // Undefined behaviour if reached: a value added to SampleFormat needs its own case above.
    std::unreachable();
}

void capture_thread(Callback callback, Failure failure, std::promise<Result<void>> ready,
                    std::future<void> stop) {
    Result<InputStream> stream = open_stream(std::move(callback), std::move(failure));
    if (!stream) {
        ready.set_value(std::unexpected(stream.error()));
        return;
    }
    if (Result<void> started = stream->start(); !started) {
        ready.set_value(fail("starting input stream", started.error()));
        return;
    }
    // The promise is set on each path that returns; left unset, start would find it broken and
    // report a dead thread.
    ready.set_value({});
    // This wait keeps the stream alive. Unlike get, it does not throw when the promise is dropped
    // without a value.
    stop.wait();
}

}  // namespace

Result<InputStream> open_stream(Callback callback, Failure failure) {
    Result<alsa::Device> device = alsa::Device::open_default();
    if (!device) return fail("no input device", device.error());
    Result<alsa::InputConfig> config = device->default_input_config();
    if (!config) return fail("querying input config", config.error());

    const std::string format_name = alsa::format_name(config->format);
    log::microphone().info("capture device {:?} {} Hz {} ch {}", device->name(), config->rate,
                           config->channels, format_name);

    // Device frames per output sample: 48000 / 16000 = 3, 44100 / 16000 = 2.75625. output_rate is
    // a double, so the fraction survives.
    Resampler resampler(config->channels, config->rate / output_rate);
    const std::optional<SampleFormat> format = alsa::sample_format(config->format);
    if (!format) return fail("unsupported input sample format " + format_name);

    return std::move(*device).build_input_stream(
        *config, converting(*format, std::move(resampler), std::move(callback)),
        [failure = std::move(failure)](const Error& e, alsa::Fault fault) mutable {
            log::microphone().error("input stream error: {}", e.chain());
            // Passing faults are only logged, as the stream reads on. The default Failure is empty
            // and calling it would be undefined, hence the test.
            if (fault == alsa::Fault::Final && failure) failure(e);
        });
}

Capture::Capture(std::promise<void> stop, std::thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

Capture& Capture::operator=(Capture&& other) noexcept {
    if (this != &other) {
        // Assigning to a std::thread that is still joinable terminates the program, so the old
        // capture has to be joined first.
        stop();
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Capture::~Capture() {
    stop();
}

void Capture::stop() {
    // A moved-from Capture has no thread, and its promise has no state left to set: set_value
    // would throw.
    if (!thread_.joinable()) return;
    stop_.set_value();
    stop_ = {};
    // The thread destroys the stream, which waits for the device's thread: no block after this.
    thread_.join();
}

Result<Capture> start(Callback callback, Failure failure) {
    std::promise<Result<void>> ready;
    // Taken before the thread starts, because the promise itself moves into it.
    std::future<Result<void>> report = ready.get_future();
    std::promise<void> stop;
    std::future<void> stopped = stop.get_future();
    std::thread thread;
    try {
        thread = std::thread([callback = std::move(callback), failure = std::move(failure),
                              ready = std::move(ready), stopped = std::move(stopped)]() mutable {
            // An exception here ends the thread; before the ready report, `start` then sees the
            // channel close empty.
            try {
                capture_thread(std::move(callback), std::move(failure), std::move(ready),
                               std::move(stopped));
            } catch (const std::exception& e) {
                log::microphone().error("capture thread: {}", e.what());
            }
        });
    } catch (const std::system_error& e) {
        return fail("failed to spawn thread", Error(e.what()));
    }

    Result<void> running = [&]() -> Result<void> {
        try {
            return report.get();
        } catch (const std::future_error&) {
            return fail("capture thread died");
        }
    }();
    if (!running) {
        // The capture thread returns by itself after a failure, so this join is short; without it,
        // the destructor of a joinable thread would terminate the program.
        thread.join();
        return std::unexpected(running.error());
    }
    return Capture(std::move(stop), std::move(thread));
}

}  // namespace tavrel::audio
