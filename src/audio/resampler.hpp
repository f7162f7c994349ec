#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavrel::audio {

// What the server takes: mono, signed 16-bit, 16 000 samples per second.
inline constexpr double output_rate = 16000.0;
using Block = std::vector<std::int16_t>;

// Mixes interleaved device frames to mono and converts them to 16 kHz by linear interpolation
// between adjacent frames of one block, with no low-pass filter. One per stream, used from the
// device's thread only.
class Resampler {
  public:
    // A device reporting 0 channels is taken as mono. ratio = device rate / output_rate.
    Resampler(unsigned channels, double ratio);

    // One device block of interleaved samples, nominally in [-1, 1]; a trailing partial frame is
    // ignored. Returns floor(frames / ratio) samples or one more, as the carried position gives.
    // Allocates only the returned vector.
    Block push(std::span<const float> block);

    // The read position in device frames, relative to the start of the next block.
    double position() const { return position_; }

  private:
    template <unsigned Channels>
    Block convert(const float* samples, std::size_t frames);

    unsigned channels_;
    double ratio_;
    // Full scale / channels_: the mean and the scaling in one multiplication, the same to the
    // last bit as dividing and then scaling when the channel count is a power of two.
    float weight_;
    // An integer ratio from a position that starts at 0 only ever reads whole frames, so the
    // interpolation term is always 0 and is not computed.
    bool whole_;
    double position_ = 0.0;
};

}  // namespace tavrel::audio
