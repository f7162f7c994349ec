#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>

namespace tavrel::audio {

Resampler::Resampler(unsigned channels, double ratio)
    : channels_(std::max(channels, 1u)), ratio_(ratio) {}

float Resampler::mean(std::span<const float> block, std::size_t frame) const {
    const auto samples = block.subspan(frame * channels_, channels_);
    float sum = 0.0f;
    for (float s : samples) sum += s;
    return sum / static_cast<float>(channels_);
}

Block Resampler::push(std::span<const float> block) {
    const std::size_t frames = block.size() / channels_;
    Block out;
    out.reserve(static_cast<std::size_t>(std::floor(static_cast<double>(frames) / ratio_)) + 1);
    while (position_ < static_cast<double>(frames)) {
        const auto i = static_cast<std::size_t>(position_);
        const float a = mean(block, i);
        // The next block's first frame is not here yet: hold the last one instead.
        const float b = i + 1 < frames ? mean(block, i + 1) : a;
        const auto fraction = static_cast<float>(position_ - static_cast<double>(i));
        const float v = std::clamp(a + (b - a) * fraction, -1.0f, 1.0f) * 32767.0f;
        out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
        position_ += ratio_;
    }
    position_ -= static_cast<double>(frames);
    return out;
}

}  // namespace tavrel::audio
