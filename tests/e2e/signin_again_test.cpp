// Signing in once is enough: the program started again on the same user's data is signed in by
// the sign-in page on its own, without the sign-in window showing.
#include <string>

#include <gtest/gtest.h>

#include "e2e/session.hpp"
#include "support/files.hpp"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

// The user's data directory outlives each session: it is where the program's web engine keeps
// what the sign-in page stored.
class SignInAgain : public testing::Test {
  protected:
    e2e::ProgramRun run() const { return {{}, {}, {{"XDG_DATA_HOME", data_.path().string()}}}; }

    const test::TempDir data_{"signin"};
};

TEST_F(SignInAgain, TheSecondStartSignsInOnItsOwn) {
    std::string server_state;
    {
        e2e::Session first(TAVREL_E2E_ARTIFACTS, "{}", run());
        ASSERT_EQ(first.failure(), "");
        ASSERT_TRUE(first.sign_in()) << first.log().rest();
        server_state = test::read_file(first.dir() / "server" / "state.json");
    }
    ASSERT_NE(server_state, "");

    e2e::Session second(TAVREL_E2E_ARTIFACTS, server_state, run());
    ASSERT_EQ(second.failure(), "");
    ASSERT_TRUE(second.log().next("session token set")) << second.log().rest();
    // From the start, past the 8 s after which a program without a session shows the window.
    e2e::Log whole(second.dir() / "program.log");
    EXPECT_FALSE(whole.next("showing sign-in window", 10s)) << whole.rest();
}

}  // namespace
}  // namespace tavrel
