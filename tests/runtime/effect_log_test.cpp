/*
 * Checks the log line made for a turn effect and the level computed for a block of samples.
 */
#include "runtime/effect_log.hpp"

#include <gtest/gtest.h>

#include "runtime/level.hpp"

namespace tavrel::runtime {
namespace {

// Lengths count characters, not UTF-8 bytes: "secret é" is 9 bytes but logs as 8 chars.
TEST(EffectLog, NeverWritesTheTurnsTextOnlyItsLength) {
    const struct {
        turn::Effect effect;
        std::string line;
    } cases[] = {
        {turn::effect::Insert{"secret é"}, "effect Insert(8 chars)"},
        {turn::effect::Line{"short é"}, "effect Line(7 chars)"},
        {turn::effect::Line{std::string(79, 'a') + "é"}, "effect Line(80 chars)"},
        {turn::effect::Line{""}, "effect Line(0 chars)"},
        {turn::effect::Vesk{turn::VeskState::Speaking}, "effect Vesk(Speaking)"},
        {turn::effect::Replace{"wrld", "world é"}, "effect Replace { from: 4 chars, to: 7 chars }"},
        {turn::effect::StopCapture{}, "effect StopCapture"},
    };
    for (const auto& c : cases) EXPECT_EQ(effect_log_line(c.effect), c.line);
}

// Samples are divided by 32767, so a full-scale block gives exactly 1, and 16384 gives about
// 0.500015, hence the tolerance. An empty block gives 0 instead of dividing by its zero length.
TEST(BlockLevel, IsTheRootMeanSquareOfScaledSamples) {
    const std::int16_t full[] = {32767, -32767};
    const std::int16_t half[] = {16384, -16384, 16384, -16384};
    EXPECT_FLOAT_EQ(block_level(full), 1.0f);
    EXPECT_NEAR(block_level(half), 0.5f, 1e-4);
    EXPECT_EQ(block_level({}), 0.0f);
}

}  // namespace
}  // namespace tavrel::runtime
