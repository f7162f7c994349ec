// The whole product: the real program and the real local server on a private desktop. One run of
// the program serves every case, in order: the cases follow one user through a session.
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/session.hpp"
#include "support/terminal.hpp"
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/keysym.h>

namespace tavrel {
namespace {

using namespace std::chrono_literals;

// A note the server already holds, so that "delete my notes" has something to ask about, and an
// action that has waited since before the program started.
constexpr const char* seeded_state = R"({"notes": [{"id": "n1", "created": "2026-12-20T10:00:00Z",
  "updated": "2026-12-20T10:00:00Z", "text": "buy bread"}],
  "pending": [{"id": "p1", "line": "Delete all notes?", "action": "delete_notes",
  "created": "2026-12-20T09:00:00Z"}]})";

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
        ASSERT_TRUE(session->press_talk()) << log().rest();
        ASSERT_TRUE(session->speak(text)) << "espeak-ng or sox failed";
    }

    // A spoken "what time is it" and the whole reply, up to the vesk at rest again.
    void expect_time_reply() {
        EXPECT_TRUE(log().next("effect Line(15 chars)")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
        EXPECT_TRUE(log().next("effect Line(")) << log().rest();  // the reply, by its length
        session->screenshot("speaking");
        // The page calls playback_done only once the reply's audio has played to its end.
        EXPECT_TRUE(log().next("effect EndAudio")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
        session->screenshot("idle");
    }
};

TEST_F(EndToEnd, SignsInAndMeetsTheActionThatWaitedSinceBeforeTheStart) {
    ASSERT_TRUE(session->sign_in()) << log().rest();
    // The question follows the token, and the vesk waits at the gate with the action's line.
    ASSERT_TRUE(log().next("an action waits at the gate since before the start")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(NeedsYou)")) << log().rest();
    EXPECT_TRUE(log().next("effect Line(17 chars)")) << log().rest();
    std::this_thread::sleep_for(1s);  // the page draws the new state
    session->screenshot("waiting-since-start");
    // Declined, so that the note stays for the action asked about later.
    ASSERT_TRUE(session->answer_on_pending_page(false)) << log().rest();
    EXPECT_TRUE(log().next("gate answered on the page; next waiting: false")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
    EXPECT_TRUE(log().next("effect Line(0 chars)")) << log().rest();
}

TEST_F(EndToEnd, TalkingWhileItSpeaksStartsANewTurn) {
    log().skip();
    // Any reply will do for the turn that is cut short.
    say("what time is it");
    ASSERT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
    session->input().tap({XK_Alt_L, XK_space});
    EXPECT_TRUE(log().next("effect StopAudio")) << log().rest();
    EXPECT_TRUE(log().next("effect OpenStream")) << log().rest();
    ASSERT_TRUE(log().next("effect Vesk(Listening)")) << log().rest();
    ASSERT_TRUE(session->speak("what time is it"));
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
    ASSERT_TRUE(log().next("effect Line(15 chars)")) << log().rest();
    ASSERT_TRUE(log().next("effect Vesk(NeedsYou)")) << log().rest();
    EXPECT_TRUE(log().next("effect Line(14 chars)")) << log().rest();
    session->screenshot("needs-you");

    // Tapping the vesk while it needs you opens the pending page.
    ASSERT_TRUE(session->answer_on_pending_page(true)) << log().rest();
    EXPECT_TRUE(log().next("gate answered on the page; next waiting: false")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
    session->screenshot("approved");
}

// What a field shows after `keys` arrive from a terminal: the bytes, each DEL taking back the
// character before it.
std::string as_edited(const std::string& keys) {
    std::string shown;
    for (char c : keys) {
        if (c != '\x7f') {
            shown += c;
            continue;
        }
        while (!shown.empty() && (shown.back() & 0xC0) == 0x80) shown.pop_back();
        if (!shown.empty()) shown.pop_back();
    }
    return shown;
}

TEST_F(EndToEnd, DictationTypesTheSpokenWordsIntoTheFocusedWindow) {
    const test::Terminal terminal("dictation target");
    log().skip();
    session->input().tap({XK_Alt_L, XK_d});
    ASSERT_TRUE(log().next("mode Dictate")) << log().rest();
    say("the quick brown fox");
    // What is heard is typed as it comes; the second press ends the dictation.
    session->input().tap({XK_Alt_L, XK_space});
    EXPECT_TRUE(log().next("effect StopCapture")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
    EXPECT_TRUE(
        test::wait_until([&] { return as_edited(terminal.bytes()) == "the quick brown fox"; }, 5s))
        << "keys: " << testing::PrintToString(terminal.bytes()) << "\n"
        << log().rest();

    session->input().tap({XK_Alt_L, XK_n});
    EXPECT_TRUE(log().next("mode Normal")) << log().rest();
}

}  // namespace
}  // namespace tavrel
