// The whole product: the real program and the real local server on a private desktop. One run of
// the program serves every case, in order: the cases follow one user through a session. A run
// each would start the desktop, the server with its speech model and the program again for every
// case, and the action that waits since before the start is met only once per start. So each case
// gets what it needs from the session as the cases before it left it: signed in (the first case
// signs in, and a case run alone signs in first), the vesk at rest, nothing waiting at the gate,
// and the seeded note still there for "delete my notes". A case that fails halfway may leave the
// vesk busy for the next.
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

    // Signs in and declines the action that waited since before the start, which keeps the note.
    // Tried once: after a failed sign-in, the later cases fail at once rather than each waiting
    // for a sign-in window that has gone.
    static void sign_in_past_the_waiting_action() {
        sign_in_tried = true;
        ASSERT_TRUE(session->sign_in()) << session->log().rest();
        // The question follows the token, and the vesk waits at the gate with the action's line.
        auto& log = session->log();
        ASSERT_TRUE(log.next("an action waits at the gate since before the start")) << log.rest();
        EXPECT_TRUE(log.next("effect Vesk(NeedsYou)")) << log.rest();
        EXPECT_TRUE(log.next("effect Line(17 chars)")) << log.rest();
        std::this_thread::sleep_for(1s);  // the page draws the new state
        session->screenshot("waiting-since-start");
        ASSERT_TRUE(session->answer_on_pending_page(false)) << log.rest();
        EXPECT_TRUE(log.next("gate answered on the page; next waiting: false")) << log.rest();
        EXPECT_TRUE(log.next("effect Vesk(Idle)")) << log.rest();
        EXPECT_TRUE(log.next("effect Line(0 chars)")) << log.rest();
    }

    // What every case after the first needs: the program signed in, nothing waiting.
    static void signed_in_nothing_waiting() {
        if (!sign_in_tried) sign_in_past_the_waiting_action();
    }

    static inline bool sign_in_tried = false;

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
    sign_in_past_the_waiting_action();
}

TEST_F(EndToEnd, TalkingWhileItSpeaksStartsANewTurn) {
    ASSERT_NO_FATAL_FAILURE(signed_in_nothing_waiting());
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
    ASSERT_NO_FATAL_FAILURE(signed_in_nothing_waiting());
    log().skip();
    say("what time is it");
    expect_time_reply();
}

TEST_F(EndToEnd, AnActionThatAsksFirstWaitsOnThePendingPage) {
    ASSERT_NO_FATAL_FAILURE(signed_in_nothing_waiting());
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
    ASSERT_NO_FATAL_FAILURE(signed_in_nothing_waiting());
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
