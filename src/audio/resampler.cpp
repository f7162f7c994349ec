#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>

namespace tavrel::audio {
namespace {

// An already scaled value clamped to full scale and truncated toward zero: the same as clamping
// the mean to [-1, 1] before scaling, but in this order the compiler can vectorise it.
std::int16_t to_sample(float scaled) {
    return static_cast<std::int16_t>(std::clamp(scaled, -32767.0f, 32767.0f));
}

// The sum of one frame's channels in channel order. Channels is a template argument for the
// common counts so the sum unrolls and the loops over frames can vectorise; 0 reads the count at
// run time.
template <unsigned Channels>
struct Frames {
    const float* samples;
    unsigned channels;

    float sum(std::size_t frame) const {
        const unsigned n = Channels != 0 ? Channels : channels;
        const float* s = samples + frame * n;
        float sum = s[0];
        for (unsigned c = 1; c < n; ++c) sum += s[c];
        return sum;
    }
};

}  // namespace

Resampler::Resampler(unsigned channels, double ratio)
    : channels_(std::max(channels, 1u)),
      ratio_(ratio),
      weight_(static_cast<float>(32767.0 / channels_)),
      whole_(ratio >= 1.0 && ratio <= 0x1p31 && ratio == std::floor(ratio)) {}

Block Resampler::push(std::span<const float> block) {
    const std::size_t frames = block.size() / channels_;
    switch (channels_) {
        case 1:
            return convert<1>(block.data(), frames);
        case 2:
            return convert<2>(block.data(), frames);
        default:
            return convert<0>(block.data(), frames);
    }
}

template <unsigned Channels>
Block Resampler::convert(const float* samples, std::size_t frames) {
    const Frames<Channels> in{samples, channels_};
    const float weight = weight_;
    const auto end = static_cast<double>(frames);
    if (!(position_ < end)) {
        position_ -= end;
        return {};
    }

    if (whole_) {
        const auto first = static_cast<std::size_t>(position_);
        const auto step = static_cast<std::size_t>(ratio_);
        const std::size_t count = (frames - 1 - first) / step + 1;
        Block out(count);
        std::int16_t* o = out.data();
        for (std::size_t k = 0; k < count; ++k) o[k] = to_sample(in.sum(first + k * step) * weight);
        // Whole numbers below 2^53: the same double the repeated additions would give.
        position_ = static_cast<double>(first + count * step) - end;
        return out;
    }

    // The positions are the same repeated additions as ever, so a block ends on the same sample
    // even where a multiple of the ratio lands within rounding of the block's length (44.1 kHz
    // in 441-frame blocks). The count is known only at the end: room for the ceiling and for the
    // additions' drift, under n^2 2^-53 steps, then cut back without reallocating.
    const double n = (end - position_) / ratio_;
    Block out(static_cast<std::size_t>(n + n * n * 0x1p-53) + 2);
    std::int16_t* o = out.data();
    double p = position_;
    // While frame i + 1 is in this block. Interpolating the sums and weighting once is the same
    // as interpolating the means, to the last bit when the channel count is a power of two. The
    // index is signed because 0 <= p < frames, and signed conversions are single instructions.
    for (const double last = end - 1.0; p < last; p += ratio_) {
        const auto i = static_cast<std::int64_t>(p);
        const auto frame = static_cast<std::size_t>(i);
        const float a = in.sum(frame);
        const float b = in.sum(frame + 1);
        const auto fraction = static_cast<float>(p - static_cast<double>(i));
        *o++ = to_sample((a + (b - a) * fraction) * weight);
    }
    // The next block's first frame is not here yet: the last one is held.
    if (p < end) {
        const std::int16_t held = to_sample(in.sum(frames - 1) * weight);
        for (; p < end; p += ratio_) *o++ = held;
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    position_ = p - end;
    return out;
}

}  // namespace tavrel::audio
