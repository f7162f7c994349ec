#pragma once

#include <cstdint>

namespace tavrel::audio {

// The device sample formats the capture converts, in native byte order.
enum class SampleFormat { F32, I16, U16 };

// A device sample as a float in [-1, 1]; I16's -32768 lands slightly below -1.
inline float to_float(float s) {
    return s;
}
inline float to_float(std::int16_t s) {
    return static_cast<float>(s) / 32767.0f;
}
inline float to_float(std::uint16_t s) {
    return (static_cast<float>(s) - 32768.0f) * 0x1p-15f;
}

}  // namespace tavrel::audio
