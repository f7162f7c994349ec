#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "audio/capture_probe.hpp"
#include "audio/pulse_server.hpp"

namespace tavrel::audio {
namespace {

using namespace test;

TEST(Pulse, SamplesFromTheSourceReachTheCallbackAtTheirPace) {
    PulseServer server;
    ASSERT_TRUE(server.running());
    server.feed(8000, 4000);
    LogLines log;
    Blocks blocks;
    const std::size_t threads = thread_count();
    {
        Result<Capture> capture = start(blocks.callback());
        ASSERT_TRUE(capture.has_value()) << capture.error().chain();
        ASSERT_TRUE(blocks.wait_for_samples(8000));
    }

    EXPECT_EQ(log.lines().front(), R"(capture device "default" 48000 Hz 2 ch F32)");
    // PulseAudio hands out s16 as s / 32768; the mean, 6000 / 32768, scaled by 32767 truncates.
    const auto samples = blocks.samples();
    EXPECT_EQ(std::ranges::count(samples, 5999), samples.size());
    EXPECT_EQ(thread_count(), threads) << "the sound server client's threads are gone too";
}

TEST(Pulse, ADeviceThatFailsWhileRunningIsLoggedOnceAndTheCaptureStillStops) {
    PulseServer server;
    ASSERT_TRUE(server.running());
    server.feed(8000, 4000);
    LogLines log;
    Blocks blocks;
    {
        Result<Capture> capture = start(blocks.callback());
        ASSERT_TRUE(capture.has_value()) << capture.error().chain();
        ASSERT_TRUE(blocks.wait_for_samples(1600));

        server.kill();
        EXPECT_TRUE(log.wait_for("input stream error: "));
    }

    const auto lines = log.lines();
    EXPECT_EQ(
        std::ranges::count_if(
            lines, [](const std::string& l) { return l.starts_with("input stream error: "); }),
        1);
}

}  // namespace
}  // namespace tavrel::audio
