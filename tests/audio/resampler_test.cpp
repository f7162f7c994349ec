#include "audio/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ranges>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "audio/sample_format.hpp"

namespace tavrel::audio {
namespace {

using Samples = std::vector<float>;

template <class Sample>
Samples as_floats(std::vector<Sample> device) {
    Samples out;
    for (Sample s : device) out.push_back(to_float(s));
    return out;
}

// 960 stereo frames whose mean rises by 3/16384 a frame (exact in float): left k/4096, right
// k/8192. Frame k holds `start` + k.
Samples stereo_ramp(int start) {
    Samples out;
    for (int k = start; k < start + 960; ++k) {
        out.push_back(static_cast<float>(k) / 4096.0f);
        out.push_back(static_cast<float>(k) / 8192.0f);
    }
    return out;
}

// What the ramp gives at every third frame, scaled and truncated.
Block every_third(int start) {
    Block out;
    for (int k = start; k < start + 960; k += 3) {
        out.push_back(static_cast<std::int16_t>(3.0 * k / 16384.0 * 32767.0));
    }
    return out;
}

struct Row {
    const char* name;
    unsigned channels;
    double rate;
    std::vector<Samples> blocks;
    std::vector<Block> out;  // one per block
    double position;         // after the last block
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

class Push : public testing::TestWithParam<Row> {};

TEST_P(Push, GivesTheSamplesAndCarriesThePosition) {
    const Row& row = GetParam();
    Resampler resampler(row.channels, row.rate / output_rate);
    std::vector<Block> out;
    for (const Samples& block : row.blocks) out.push_back(resampler.push(block));
    EXPECT_EQ(out, row.out);
    EXPECT_DOUBLE_EQ(resampler.position(), row.position);
}

const double r441 = 44100.0 / 16000.0;

INSTANTIATE_TEST_SUITE_P(
    Resampler, Push,
    testing::Values(Row{"StereoAt48kHzTakesEveryThirdFrameAndRestartsEachBlock",
                        2,
                        48000,
                        {stereo_ramp(0), stereo_ramp(960)},
                        {every_third(0), every_third(960)},
                        0.0},
                    Row{"At8kHzAddsMidpointsAndRepeatsTheLastFrame",
                        1,
                        8000,
                        {{0.0f, 0.5f, 0.25f}},
                        {{0, 8191, 16383, 12287, 8191, 8191}},
                        0.0},
                    Row{"ABlockShorterThanTheRatioYieldsOneSampleThenTheRestCarries",
                        1,
                        44100,
                        {{0.5f}, {0.25f}, {0.125f, 0.25f, 0.5f}},
                        {{16383}, {}, {7193}},
                        2 * r441 - 5},
                    Row{"AnEmptyBlockYieldsNothingAndKeepsThePosition",
                        1,
                        44100,
                        {{}, {0.5f}, {}},
                        {{}, {16383}, {}},
                        r441 - 1},
                    Row{"ClampsBeyondFullScaleAndTruncatesTowardZero",
                        1,
                        16000,
                        {{1.5f, -1.5f, 0.5f, -0.5f}},
                        {{32767, -32767, 16383, -16383}},
                        0.0},
                    Row{"I16KeepsItsValuesButMinus32768",
                        1,
                        16000,
                        {as_floats<std::int16_t>({-32768, 16384, 1, -1, 32767})},
                        {{-32767, 16384, 1, -1, 32767}},
                        0.0},
                    Row{"U16IsCentredAt32768",
                        1,
                        16000,
                        {as_floats<std::uint16_t>({0, 32768, 65535, 49152, 1})},
                        {{-32767, 0, 32766, 16383, -32766}},
                        0.0},
                    Row{"MixesChannelsByTheirMeanAndIgnoresAPartialFrame",
                        3,
                        16000,
                        {{0.5f, 0.25f, -0.15f, 0.9f}},
                        {{6553}},
                        0.0},
                    Row{"TakesZeroChannelsAsOne", 0, 16000, {{0.25f, 0.5f}}, {{8191, 16383}}, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// 44.1 kHz does not divide: the fraction carries, so blocks give 160 or 161 samples and one
// second gives 16 000 within one, also in blocks that are not a whole number of milliseconds.
TEST(Resampler, KeepsTheOutputRateAt44kHz) {
    for (std::size_t frames : {441u, 1024u, 1u}) {
        Resampler resampler(2, r441);
        const Samples block(2 * frames, 0.25f);
        std::size_t total = 0;
        std::size_t fed = 0;
        const auto low = static_cast<std::size_t>(std::floor(static_cast<double>(frames) / r441));
        for (; fed + frames <= 44100; fed += frames) {
            const std::size_t n = resampler.push(block).size();
            EXPECT_TRUE(n == low || n == low + 1) << n << " from " << frames << " frames";
            total += n;
        }
        total += resampler.push(Samples(2 * (44100 - fed), 0.25f)).size();
        EXPECT_NEAR(static_cast<double>(total), 16000.0, 1.0) << "blocks of " << frames;
    }
}

// The resampler as first written, a frame's mean and one output sample at a time: what the
// faster one has to match.
class Reference {
  public:
    Reference(unsigned channels, double ratio) : channels_(std::max(channels, 1u)), ratio_(ratio) {}

    Block push(std::span<const float> block) {
        const std::size_t frames = block.size() / channels_;
        Block out;
        while (position_ < static_cast<double>(frames)) {
            const auto i = static_cast<std::size_t>(position_);
            const float a = mean(block, i);
            const float b = i + 1 < frames ? mean(block, i + 1) : a;
            const auto fraction = static_cast<float>(position_ - static_cast<double>(i));
            const float v = std::clamp(a + (b - a) * fraction, -1.0f, 1.0f) * 32767.0f;
            out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f)));
            position_ += ratio_;
        }
        position_ -= static_cast<double>(frames);
        return out;
    }

    double position() const { return position_; }

  private:
    float mean(std::span<const float> block, std::size_t frame) const {
        float sum = 0.0f;
        for (float s : block.subspan(frame * channels_, channels_)) sum += s;
        return sum / static_cast<float>(channels_);
    }

    unsigned channels_;
    double ratio_;
    double position_ = 0.0;
};

// Blocks as a device might deliver them, in frames.
struct Split {
    const char* name;
    std::vector<std::size_t> frames;  // empty: 10 ms at the device's rate, 50 times
};

void PrintTo(const Split& s, std::ostream* os) {
    *os << s.name;
}

const Split splits[] = {
    {"TenMilliseconds", {}},
    {"Uneven", {1, 2, 3, 5, 160, 0, 479, 1000, 7, 441, 2, 1024}},
    {"OneFrameEach", std::vector<std::size_t>(60, 1)},
};

// Deterministic noise a little beyond full scale, so clamping is exercised too.
Samples noise(std::size_t n) {
    Samples out;
    std::uint32_t state = 12345;
    for (std::size_t k = 0; k < n; ++k) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<float>(state >> 8) * 0x1p-24f * 2.5f - 1.25f);
    }
    return out;
}

using Case = std::tuple<double, unsigned, Split>;  // device rate, channels, blocks

class AgainstReference : public testing::TestWithParam<Case> {};

// Every block gives as many samples as the reference's, each within one step of it (exactly it
// when the channel count is a power of two), and the position carried is the same double.
TEST_P(AgainstReference, GivesItsSamplesWithinOneAndItsPosition) {
    const auto& [rate, channels, split] = GetParam();
    const double ratio = rate / output_rate;
    std::vector<std::size_t> frames = split.frames;
    if (frames.empty()) frames.assign(50, static_cast<std::size_t>(rate / 100.0));
    Resampler resampler(channels, ratio);
    Reference reference(channels, ratio);
    const bool exact = (channels & (channels - 1)) == 0;
    std::size_t total = 0;
    for (std::size_t size : frames) total += size;
    const Samples signal = noise(total * std::max(channels, 1u));
    std::size_t at = 0;
    for (std::size_t b = 0; b < frames.size(); ++b) {
        const std::span<const float> block(signal.data() + at, frames[b] * std::max(channels, 1u));
        at += block.size();
        const Block got = resampler.push(block);
        const Block want = reference.push(block);
        ASSERT_EQ(got.size(), want.size()) << "block " << b;
        for (std::size_t k = 0; k < got.size(); ++k) {
            if (exact) {
                ASSERT_EQ(got[k], want[k]) << "block " << b << ", sample " << k;
            } else {
                ASSERT_LE(std::abs(got[k] - want[k]), 1) << "block " << b << ", sample " << k;
            }
        }
        ASSERT_EQ(resampler.position(), reference.position()) << "block " << b;
    }
}

std::string case_name(const testing::TestParamInfo<Case>& info) {
    const auto& [rate, channels, split] = info.param;
    return std::to_string(static_cast<int>(rate)) + "Hz" + std::to_string(channels) + "Channels" +
           split.name;
}

// 48 kHz and 96 kHz divide exactly (3 and 6), 16 kHz is 1, 44.1 kHz and 46.4 kHz (2.9) carry a
// fraction, 8 kHz gives two samples a frame; 0 channels is taken as one.
INSTANTIATE_TEST_SUITE_P(
    Resampler, AgainstReference,
    testing::Combine(testing::Values(48000.0, 44100.0, 16000.0, 96000.0, 46400.0, 8000.0),
                     testing::Values(1u, 2u, 6u, 3u, 0u), testing::ValuesIn(splits)),
    case_name);

}  // namespace
}  // namespace tavrel::audio
