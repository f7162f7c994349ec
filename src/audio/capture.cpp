/*
 * Connects a microphone to a callback. open_stream picks the default device and its default
 * configuration, builds a resampler to match, and installs a data callback that turns each device
 * block into floats, resamples it and passes the result on. start opens such a stream, sets it
 * running and wraps it in a Capture. The resampler, callback and scratch buffer live inside the
 * installed callback, so they belong to the stream.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <concepts>
#include <optional>
#include <span>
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
    return [resampler = std::move(resampler), callback = std::move(callback),
            floats = std::vector<float>()](std::span<const std::byte> bytes) mutable {
        // Division drops a trailing partial sample: 7 bytes of I16 give 3 samples.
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
    // Every enumerator returns above, so a new SampleFormat needs its own case: reaching this line
    // is undefined behaviour.
    std::unreachable();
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

    // The division is in floating point: 48000 Hz gives 3.0, 44100 Hz gives 2.75625.
    Resampler resampler(config->channels, config->rate / output_rate);
    const std::optional<SampleFormat> format = alsa::sample_format(config->format);
    if (!format) return fail("unsupported input sample format " + format_name);

    // Moving from the device uses it up, so its name and configuration are read before this.
    return std::move(*device).build_input_stream(
        *config, converting(*format, std::move(resampler), std::move(callback)),
        [failure = std::move(failure)](const Error& e, alsa::Fault fault) mutable {
            log::microphone().error("input stream error: {}", e.chain());
            // Other faults are only logged. `failure` is empty when the caller gave none, and
            // calling it then would be undefined.
            if (fault == alsa::Fault::Final && failure) failure(e);
        });
}

Result<Capture> start(Callback callback, Failure failure) {
    Result<InputStream> stream = open_stream(std::move(callback), std::move(failure));
    if (!stream) return std::unexpected(stream.error());
    // On failure the stream is destroyed on return, which stops the device.
    if (Result<void> started = stream->start(); !started) {
        return fail("starting input stream", started.error());
    }
    return Capture(std::move(*stream));
}

}  // namespace tavrel::audio
