// Updates in the real program: a test build that takes its release source from the environment,
// releases signed by the minisign tool on a loopback HTTPS server whose authority this test alone
// trusts, and the local server for the turn that an update must not cut off.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/object.hpp>

#include "e2e/session.hpp"
#include "update/fixtures.hpp"

namespace tavrel {
namespace {

namespace fs = std::filesystem;

// The new release: a script that says that it runs, and with which arguments.
constexpr const char* new_release = "#!/bin/sh\necho \"new release running with: $*\"\n";

class Releases : public testing::Test {
  protected:
    Releases() {
        fs::create_directories(program.parent_path());
        fs::copy_file(TAVREL_TEST_RELEASES_PROGRAM, program);
    }

    // Release 9.9.9 on the server, its file's answer shaped by `file_route`.
    void publish(boost::json::object file_route = {}) {
        const auto file = dir.path() / "tavrel-9.9.9";
        test::write_file(file, new_release);
        file_route["body_file"] = file.string();
        const std::string manifest =
            test::release_manifest("9.9.9", server.url("/files/tavrel-9.9.9"),
                                   key.sign(file, "version:9.9.9 file:tavrel-9.9.9"));
        server.set_routes(
            {{"/releases/latest.json", {{"body", manifest}}}, {"/files/tavrel-9.9.9", file_route}});
    }

    // The copy of the program that an update replaces, told where releases come from.
    e2e::ProgramRun copy_of_the_program() const {
        return {program,
                {"--an-argument"},
                {{"TAVREL_TEST_UPDATE_ENDPOINT", server.url("/releases/latest.json")},
                 {"TAVREL_TEST_UPDATE_KEY", key.configured()}}};
    }

    static fs::path artifacts(const char* name) { return fs::path(TAVREL_E2E_ARTIFACTS) / name; }

    test::TempDir dir;
    test::TestAuthority authority{dir.path()};
    test::ScriptedHttpServer server{dir.path(), &authority};
    test::SigningKey key{dir.path(), "release"};
    fs::path program = dir.path() / "bin" / "tavrel";
};

TEST_F(Releases, AnUpdateFoundWhileIdleIsInstalledAndRunsAtOnce) {
    publish();
    e2e::Session session(artifacts("update-at-idle"), "{}", copy_of_the_program());
    ASSERT_EQ(session.failure(), "");
    auto& log = session.log();
    EXPECT_TRUE(log.next("update 9.9.9 available, downloading")) << log.rest();
    EXPECT_TRUE(log.next("update 9.9.9 installed")) << log.rest();
    EXPECT_TRUE(log.next("restarting")) << log.rest();
    // The installed file, started anew with the same arguments.
    EXPECT_TRUE(log.next("new release running with: --an-argument")) << log.rest();
    EXPECT_EQ(test::read_file(program), new_release);
}

TEST_F(Releases, ABuildWithoutAReleaseSourceNeverAsksForOne) {
    publish();
    e2e::Session session(
        artifacts("updates-off"), "{}",
        {program, {}, {{"TAVREL_TEST_UPDATE_ENDPOINT", ""}, {"TAVREL_TEST_UPDATE_KEY", ""}}});
    ASSERT_EQ(session.failure(), "");
    auto& log = session.log();
    EXPECT_TRUE(log.next("updates are off: this build has no release source")) << log.rest();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Releases, AnUpdateFoundMidTurnRestartsOnlyOnceTheTurnHasEnded) {
    // The file comes only once a turn is under way.
    const auto turn_started = dir.path() / "turn-started";
    publish({{"wait_for", turn_started.string()}});
    e2e::Session session(artifacts("update-mid-turn"), "{}", copy_of_the_program());
    ASSERT_EQ(session.failure(), "");
    auto& log = session.log();
    ASSERT_TRUE(log.next("update 9.9.9 available, downloading")) << log.rest();
    ASSERT_TRUE(session.sign_in()) << log.rest();
    ASSERT_TRUE(log.next("nothing pending at start")) << log.rest();

    ASSERT_TRUE(session.press_talk()) << log.rest();
    test::write_file(turn_started, "");
    ASSERT_TRUE(log.next("update 9.9.9 installed")) << log.rest();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the page draws the message
    session.screenshot("update-ready");
    ASSERT_TRUE(session.speak("what time is it"));
    // The process restarts into a script that logs none of these: the turn went on to its end.
    EXPECT_TRUE(log.next("effect StopCapture")) << log.rest();
    EXPECT_TRUE(log.next("effect Vesk(Idle)", std::chrono::seconds(30))) << log.rest();
    EXPECT_TRUE(log.next("update installed, restarting at idle")) << log.rest();
    EXPECT_TRUE(log.next("new release running with: --an-argument")) << log.rest();
}

}  // namespace
}  // namespace tavrel
