#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace tavrel::runtime {

// The loudness of one microphone block: the root mean square of the samples scaled to ±1.
inline float block_level(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0.0;
    for (std::int16_t s : samples) {
        const double x = s / 32767.0;
        sum += x * x;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

}  // namespace tavrel::runtime
