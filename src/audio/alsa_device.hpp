#pragma once

#include <alsa/asoundlib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/input_stream.hpp"
#include "audio/sample_format.hpp"
#include "util/error.hpp"

// The capture side of ALSA as the microphone uses it: the `default` device only.
namespace tavrel::audio::alsa {

struct InputConfig {
    unsigned rate = 0;
    unsigned channels = 0;
    snd_pcm_format_t format = SND_PCM_FORMAT_UNKNOWN;
};

// I16, U16, F32 and their kin for the plain integer and float formats, ALSA's own name otherwise.
std::string format_name(snd_pcm_format_t format);
std::optional<SampleFormat> sample_format(snd_pcm_format_t format);

// Called on the stream's thread with each block of interleaved samples as the device gave them.
using DataCallback = std::move_only_function<void(std::span<const std::byte> block)>;
// Whether the stream reads on past an error (an overrun, a suspend) or has stopped for good.
enum class Fault { Passing, Final };
// Called on the stream's thread for each error while the stream runs; a final one is the last.
using ErrorCallback = std::move_only_function<void(const Error& error, Fault fault)>;

class Device {
  public:
    // Fails with ALSA's text when there is no usable `default` capture device.
    static Result<Device> open_default();

    std::string name() const;
    Result<InputConfig> default_input_config() const;
    // Configures the device for `config` with the backend's buffer sizes; the stream is not
    // running yet.
    Result<InputStream> build_input_stream(const InputConfig& config, DataCallback data,
                                           ErrorCallback error) &&;

    struct Close {
        void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
    };
    using Pcm = std::unique_ptr<snd_pcm_t, Close>;

  private:
    explicit Device(Pcm pcm) : pcm_(std::move(pcm)) {}
    Pcm pcm_;
};

}  // namespace tavrel::audio::alsa
