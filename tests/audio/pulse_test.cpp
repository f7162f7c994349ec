#include <algorithm>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "audio/capture.hpp"
#include "audio/capture_probe.hpp"
#include "audio/pulse_server.hpp"

namespace tavrel::audio {

using namespace std::chrono_literals;
namespace {

using namespace test;

// A capture through ALSA's default device into a private sound server, whose source is fed one
// stereo frame, (8000, 4000), at real-time pace.
class Pulse : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.running()) << server.log();
        server.feed(8000, 4000);
    }

    PulseServer server;
    LogLines log;
    Blocks blocks;
};

TEST_F(Pulse, SamplesFromTheSourceReachTheCallbackAtTheirPace) {
    const std::size_t threads = settled_thread_count();
    {
        Result<Capture> capture = start(blocks.callback());
        ASSERT_TRUE(capture.has_value()) << capture.error().chain();
        ASSERT_TRUE(blocks.wait_for_samples(8000));
    }

    EXPECT_EQ(log.lines().front(), R"(capture device "default" 48000 Hz 2 ch F32)");
    // PulseAudio hands out s16 as s / 32768; the mean, 6000 / 32768, scaled by 32767 truncates.
    const auto samples = blocks.samples();
    EXPECT_EQ(std::ranges::count(samples, 5999), samples.size());
    EXPECT_TRUE(thread_count_returns_to(threads))
        << "the sound server client's threads are gone too";
}

// The server killed (its socket closes) or hung (not a word more): either way the device has
// stopped for good, which is reported once, and the capture still stops. A server of each case's
// own, as the fixture's would be the one failed.
TEST(PulseDevice, ADeviceThatFailsWhileRunningIsLoggedAndReportedOnceAndTheCaptureStillStops) {
    const struct {
        const char* what;
        void (PulseServer::*fail)();
    } cases[] = {{"killed", &PulseServer::kill}, {"hung", &PulseServer::freeze}};
    for (const auto& c : cases) {
        PulseServer server;
        ASSERT_TRUE(server.running()) << server.log();
        server.feed(8000, 4000);
        LogLines log;
        Blocks blocks;
        std::promise<std::string> failed;
        std::future<std::string> failure = failed.get_future();
        {
            Result<Capture> capture = start(blocks.callback(), [&](const Error& e) {
                failed.set_value(e.message());  // a second report would throw here
            });
            ASSERT_TRUE(capture.has_value()) << capture.error().chain();
            ASSERT_TRUE(blocks.wait_for_samples(1600)) << c.what;

            (server.*c.fail)();
            EXPECT_TRUE(log.wait_for("input stream error: ", 10s)) << c.what;
            ASSERT_EQ(failure.wait_for(10s), std::future_status::ready) << c.what;
            EXPECT_EQ(failure.get(), "the device stopped delivering samples") << c.what;
            // A hung server would hold the stream's close for its clients' 30 s request timeout.
            server.kill();
        }

        const auto lines = log.lines();
        EXPECT_EQ(
            std::ranges::count_if(
                lines, [](const std::string& l) { return l.starts_with("input stream error: "); }),
            1)
            << c.what;
    }
}

}  // namespace
}  // namespace tavrel::audio
