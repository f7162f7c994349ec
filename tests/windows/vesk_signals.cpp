#include "windows/vesk_signals.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <glib.h>

namespace tavrel::test {
namespace {

std::string base64_le(const std::vector<std::int16_t>& samples) {
    std::vector<guint8> bytes;
    for (const std::int16_t s : samples) {
        bytes.push_back(static_cast<guint8>(s & 0xff));
        bytes.push_back(static_cast<guint8>((s >> 8) & 0xff));
    }
    g_autofree char* data = g_base64_encode(bytes.data(), bytes.size());
    return data;
}

}  // namespace

std::string mic_block(int index) {
    constexpr int rate = 16000, block = 320;  // 20 ms
    std::vector<std::int16_t> samples;
    std::uint32_t seed = 12345u + index;
    for (int i = 0; i < block; ++i) {
        const double t = static_cast<double>(index * block + i) / rate;
        seed = seed * 1664525u + 1013904223u;
        double v = (static_cast<double>(seed) / 4294967296.0 - 0.5) * 200;
        if (t > 1.0) {
            const double syllable = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t);
            double voice = 0;
            for (int h = 1; h * 140 < 3500; ++h)
                voice += std::sin(2 * std::numbers::pi * 140 * h * t + h) / std::sqrt(h);
            v += 16000 * syllable * voice / 6;
        }
        samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return base64_le(samples);
}

std::string reply_chunk(int ms) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 24 * ms; ++i)
        samples.push_back(
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * i / 24000.0)));
    return base64_le(samples);
}

}  // namespace tavrel::test
