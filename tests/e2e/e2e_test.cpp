// The whole product: the real program and the real local server on a private desktop. One run of
// the program serves every case, in order: the cases follow one user through a session.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/session.hpp"
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/keysym.h>

namespace tavrel {
namespace {

using namespace std::chrono_literals;

// A note the server already holds, so that "delete my notes" has something to ask about.
constexpr const char* seeded_state = R"({"notes": [{"id": "n1", "created": "2026-12-20T10:00:00Z",
  "updated": "2026-12-20T10:00:00Z", "text": "buy bread"}]})";

class EndToEnd : public testing::Test {
  protected:
    static inline std::unique_ptr<e2e::Session> session;

    static void SetUpTestSuite() {
        session = std::make_unique<e2e::Session>(TAVREL_E2E_ARTIFACTS, seeded_state);
    }
    static void TearDownTestSuite() { session.reset(); }

    void SetUp() override { ASSERT_EQ(session->failure(), ""); }

    e2e::Log& log() { return session->log(); }

    void say(const std::string& text) {
        ASSERT_TRUE(session->hold_talk()) << log().rest();
        ASSERT_TRUE(session->speak_and_release(text)) << "espeak-ng or sox failed";
    }

    // A spoken "what time is it" and the whole reply, up to the vesk at rest again.
    void expect_time_reply() {
        EXPECT_TRUE(log().next(R"(effect Line("what time is it"))")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
        EXPECT_TRUE(log().next(R"(effect Line("It is )")) << log().rest();
        session->screenshot("speaking");
        // The page calls playback_done only once the reply's audio has played to its end.
        EXPECT_TRUE(log().next("effect EndAudio")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
        session->screenshot("idle");
    }
};

TEST_F(EndToEnd, SignsInFromTheSignInPage) {
    EXPECT_TRUE(session->sign_in()) << log().rest();
}

TEST_F(EndToEnd, TalkingWhileItSpeaksStartsANewTurn) {
    log().skip();
    // Any reply will do for the turn that is cut short: it comes first, as the server's first
    // recognition after start now and then hears nothing at all.
    say("what time is it");
    ASSERT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
    session->input().down({XK_Alt_L, XK_space});
    EXPECT_TRUE(log().next("effect StopAudio")) << log().rest();
    EXPECT_TRUE(log().next("effect OpenStream")) << log().rest();
    ASSERT_TRUE(log().next("effect Vesk(Listening)")) << log().rest();
    ASSERT_TRUE(session->speak_and_release("what time is it"));
    expect_time_reply();
}

TEST_F(EndToEnd, AnswersWhatTimeIsItAndRestsWhenTheReplyHasPlayed) {
    log().skip();
    say("what time is it");
    expect_time_reply();
}

TEST_F(EndToEnd, AnActionThatAsksFirstWaitsOnThePendingPage) {
    log().skip();
    say("delete my notes");
    ASSERT_TRUE(log().next(R"(effect Line("delete my notes"))")) << log().rest();
    ASSERT_TRUE(log().next("effect Vesk(NeedsYou)")) << log().rest();
    EXPECT_TRUE(log().next(R"(effect Line("Delete 1 note?"))")) << log().rest();
    session->screenshot("needs-you");

    // Tapping the vesk while it needs you opens the pending page. It rests near the bottom
    // right corner: the pointer sweeps there until the program says it is over the sphere.
    bool over = false;
    for (int y = 600; y < 800 && !over; y += 16) {
        for (int x = 1040; x < 1280 && !over; x += 16) {
            session->input().move(x, y);
            over = log().next("cursor over sphere: true", 60ms);
        }
    }
    ASSERT_TRUE(over) << log().rest();
    const unsigned long vesk = test::active_window();
    session->input().click();
    ASSERT_TRUE(log().next("opening the pages window at http://127.0.0.1:8080/pending"))
        << log().rest();
    // The window manager gives the new window the focus; the page then loads.
    ASSERT_TRUE(test::wait_until([&] { return test::active_window() != vesk; }, 10s));
    std::this_thread::sleep_for(1500ms);
    session->screenshot("pending");
    // Past the four links of the page's navigation, the first button approves.
    for (int i = 0; i < 5; ++i) session->input().tap({XK_Tab});
    session->input().tap({XK_Return});
    EXPECT_TRUE(log().next("gate answered on the page; next waiting: false")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
    session->screenshot("approved");
}

}  // namespace
}  // namespace tavrel
