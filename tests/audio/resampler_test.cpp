#include "audio/resampler.hpp"

#include <cmath>
#include <cstdint>
#include <ranges>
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

}  // namespace
}  // namespace tavrel::audio
