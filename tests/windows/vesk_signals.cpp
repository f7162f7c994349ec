/*
 * Synthesises repeatable sound for the page and returns it as base64 text. Microphone blocks and
 * spoken chunks work out their time from the index, so consecutive indices continue one wave with
 * no state kept between calls.
 */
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
    bytes.reserve(2 * samples.size());
    for (const std::int16_t s : samples) {
        // The low byte goes first whatever the host's order: -2 is 0xfffe and becomes fe, ff.
        bytes.push_back(static_cast<guint8>(s & 0xff));
        bytes.push_back(static_cast<guint8>((s >> 8) & 0xff));
    }
    g_autofree char* data = g_base64_encode(bytes.data(), bytes.size());
    return data;
}

// A voice at `pitch` with its harmonics, its loudness rising and falling four times a second
// like syllables; from 0 to about 0.45 of full scale.
double voice(double t, double pitch) {
    const double syllable = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4 * t);
    double v = 0;
    // At 140 Hz this adds 24 harmonics, the last at 3360 Hz. The phase offset h keeps them from
    // all crossing zero together.
    for (int h = 1; h * pitch < 3500; ++h)
        v += std::sin(2 * std::numbers::pi * pitch * h * t + h) / std::sqrt(h);
    return syllable * v / 6;
}

}  // namespace

std::string mic_block(int index) {
    constexpr int rate = 16000, block = 320;  // 20 ms
    std::vector<std::int16_t> samples;
    // Seeding from the index gives a block the same noise on each call; the unsigned arithmetic
    // wraps by definition.
    std::uint32_t seed = 12345u + index;
    for (int i = 0; i < block; ++i) {
        const double t = static_cast<double>(index * block + i) / rate;
        seed = seed * 1664525u + 1013904223u;
        double v = (static_cast<double>(seed) / 4294967296.0 - 0.5) * 200;
        // Block 50 starts at exactly 1.0 s, where the syllable curve is at zero, so the voice
        // swells in from silence.
        if (t > 1.0) v += 16000 * voice(t, 140);
        samples.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0)));
    }
    return base64_le(samples);
}

// Each chunk restarts at phase zero; 100 ms holds 22 whole cycles, so such chunks join smoothly.
std::string reply_chunk(int ms) {
    std::vector<std::int16_t> samples;
    for (int i = 0; i < 24 * ms; ++i)
        samples.push_back(
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * i / 24000.0)));
    return base64_le(samples);
}

std::string spoken_chunk(int index) {
    constexpr int rate = 24000, chunk = 2400;
    std::vector<std::int16_t> samples;
    for (int i = 0; i < chunk; ++i) {
        const double t = static_cast<double>(index * chunk + i) / rate;
        samples.push_back(
            static_cast<std::int16_t>(std::clamp(16000 * voice(t, 180), -32768.0, 32767.0)));
    }
    return base64_le(samples);
}

}  // namespace tavrel::test
