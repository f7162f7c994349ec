#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "e2e/session.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

// What the suites of the program on a native Wayland desktop share: one session for all the
// cases, in order, as in the X11 suite; the first case signs in, and a case run alone signs in
// first.
namespace tavrel::e2e {

class NativeSuite : public testing::Test {
  protected:
    static void start(SessionDesktop desktop) {
        session =
            std::make_unique<Session>(TAVREL_E2E_ARTIFACTS, "{}", ProgramRun{}, std::move(desktop));
    }
    static void TearDownTestSuite() { session.reset(); }

    void SetUp() override {
        ASSERT_EQ(session->failure(), "");
        if (!signed_in) {
            signed_in = true;
            ASSERT_TRUE(session->sign_in()) << log().rest();
            ASSERT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
        }
    }

    Log& log() { return session->log(); }

    // A turn started by the talk key while `app` has the focus with a title of `title_length`
    // characters and "the selected words" selected: its context names them, and the reply,
    // as the server stores it, reads the selection back.
    void expect_selection_read_back(std::string_view app, std::size_t title_length) {
        using namespace std::chrono_literals;
        log().skip();
        ASSERT_TRUE(session->press_talk()) << log().rest();
        EXPECT_TRUE(log().next(
            fmt::format(R"(seam: app "{}" title {} chars clipboard 18 chars)", app, title_length)))
            << log().rest();
        ASSERT_TRUE(session->speak("read the selection"));
        EXPECT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Idle)", 30s)) << log().rest();
        const auto state = session->dir() / "server" / "state.json";
        EXPECT_TRUE(test::wait_until(
            [&] {
                return test::read_file(state).contains("The selection says: the selected words");
            },
            5s))
            << test::read_file(state);
    }

    static inline std::unique_ptr<Session> session;
    static inline bool signed_in = false;
};

}  // namespace tavrel::e2e
