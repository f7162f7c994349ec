// The vesk's spoken replies: played by the page to their end, reported with their generation,
// and heard again once the sound server is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "audio/pulse_server.hpp"
#include "runtime/msg.hpp"
#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "turn/turn.hpp"
#include "windows/vesk_render_fixture.hpp"
#include "windows/vesk_signals.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using runtime::Msg;

TEST_F(VeskRender, ASpokenReplyPlaysToItsEndAndReportsItsGeneration) {
    state("speaking");
    for (int i = 0; i < 4; ++i)
        emit("vesk:audio", payload({{"gen", 3}, {"data", reply_chunk(100).c_str()}}));
    emit("vesk:audio-end", payload({{"gen", 3}}));
    std::vector<Msg> got;
    EXPECT_TRUE(spin_until(
        [&] {
            for (auto& m : received()) got.push_back(std::move(m));
            return !got.empty();
        },
        5s))
        << "no playback_done";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].gen, 3u);
    EXPECT_TRUE(std::holds_alternative<turn::input::PlaybackDone>(*turn_input(got[0])));
    EXPECT_EQ(run_js(*vesk_, "return 1;"), "1");
    spin_until([] { return false; }, 200ms);
    EXPECT_TRUE(received().empty());
    screenshot("speaking");
}

// The vesk page with a private PulseAudio server as its sound output: started before the engine,
// whose processes take the server from the environment.
class VeskSpeech : public VeskRender {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.running()) << pulse_.log();
        VeskRender::SetUp();
    }

    // A reply of `chunks` × 100 ms of tone for `gen`, all of it at once, then its end.
    void reply(unsigned gen, int chunks) {
        state("listening");
        state("speaking");
        for (int i = 0; i < chunks; ++i)
            emit("vesk:audio", payload({{"gen", gen}, {"data", reply_chunk(100).c_str()}}));
        emit("vesk:audio-end", payload({{"gen", gen}}));
    }

    // Waits until `deadline` for the page's report that `gen` has played.
    bool done_by(unsigned gen, std::chrono::steady_clock::time_point deadline) {
        const auto reported = [&] {
            for (auto& m : received())
                if (const auto* input = turn_input(m);
                    input && std::holds_alternative<turn::input::PlaybackDone>(*input))
                    done_.push_back(m.gen.value_or(0));
            return std::ranges::count(done_, gen) > 0;
        };
        const auto left = deadline - std::chrono::steady_clock::now();
        return spin_until(reported, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }

    audio::test::PulseServer pulse_;
    std::vector<std::uint64_t> done_;
};

// The sound server dies under a playing reply and comes back: the reply is still reported as
// played once its audio would have ended (with the page's grace); then the page, loaded again
// in a new web process, plays the next reply to the new server and reports it.
TEST_F(VeskSpeech, TheNextReplyIsHeardOnceTheSoundServerIsBack) {
    constexpr auto grace = 1500ms, slack = 1500ms;  // the page's grace; delivery and scheduling
    ProgramLog log;
    {
        audio::test::SinkMonitor sink;
        ASSERT_TRUE(sink.flowing(10s)) << "no recording from the sink";
        const auto sent = std::chrono::steady_clock::now();
        reply(1, 40);
        ASSERT_TRUE(spin_until([&] { return sink.loudest() > 2000; }, 3s))
            << "the reply does not reach the sound server";
        mark_page();
        ASSERT_TRUE(pulse_.restart()) << pulse_.log();
        EXPECT_TRUE(done_by(1, sent + 4s + grace + slack)) << "no playback_done for the cut reply";
    }
    ASSERT_TRUE(page_again());
    EXPECT_EQ(log.count("the vesk page's process ended (ended by the program); loading it again"),
              1u);

    audio::test::SinkMonitor sink;
    ASSERT_TRUE(sink.flowing(10s)) << "no recording from the new server's sink";
    const auto sent = std::chrono::steady_clock::now();
    reply(2, 20);
    EXPECT_TRUE(spin_until([&] { return sink.loudest() > 2000; }, 3s))
        << "the next reply is not heard";
    EXPECT_TRUE(done_by(2, sent + 2s + grace + slack)) << "no playback_done for the next reply";
    EXPECT_EQ(done_, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace tavrel::test
