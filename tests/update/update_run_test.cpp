#include "update/update_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "update/fixtures.hpp"

namespace tavrel::update {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// One authority and one release server for the whole suite; each test publishes its own release.
struct Suite {
    // The order of the members matters: the servers and keys are built from the directory and the
    // authority, which must therefore be declared first and are destroyed last.
    test::TempDir dir;
    test::TestAuthority authority{dir.path()};
    test::ScriptedHttpServer server{dir.path(), &authority};
    test::SigningKey ours{dir.path(), "ours"}, theirs{dir.path(), "theirs"};
    // A release server whose certificate, from the same authority, names another host.
    test::ServerIdentity stranger = authority.issue("stranger", "stranger", "DNS:stranger");
    // Keeps this server's files apart from those of `server`.
    test::TempDir stranger_dir;
    test::ScriptedHttpServer misnamed{stranger_dir.path(), &stranger};
};

// The lines a run shows, as the program words them.
UpdateWords words() {
    return {
        "Checking for updates…", "The update check failed: ",
        [](std::string_view v) { return "Tavrel " + std::string(v) + " is the latest"; },
        [](std::string_view v) { return "Tavrel " + std::string(v) + " installed, restarting"; },
        [](std::string_view v) {
            return "Tavrel " + std::string(v) + " is ready; it restarts when the vesk is idle";
        }};
}

// What one update run did.
struct Outcome {
    // Texts passed to the user-facing hook, in order; run fills them in while the update is going
    // on.
    std::vector<std::string> said;
    int restarts = 0;
    // Set when the restart hook is called during a turn, in place of counting a restart.
    bool pending = false;
    std::vector<std::string> log;
};

class UpdateRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { suite = new Suite; }
    static void TearDownTestSuite() { delete suite; }

    UpdateRun() {
        test::write_file(program, "old program");
        // A known mode, independent of the umask, so that a later check can tell whether an
        // installation kept it.
        chmod(program.c_str(), 0755);
    }

    std::string file_url(std::string_view name) const {
        return suite->server.url("/files/" + std::string(name));
    }

    // A release file on the server and a manifest that announces it.
    void publish(std::string version, std::string contents, std::string signature,
                 std::string name = "tavrel-0.4.0", json::object file_route = {}) {
        const auto path = dir.path() / name;
        test::write_file(path, contents);
        // Fields already in `file_route` stay, so a caller can add a fault such as a wrong length
        // or a stall to an otherwise ordinary release file.
        file_route["body_file"] = path.string();
        suite->server.set_routes({
            {"/releases/latest.json",
             {{"body", test::release_manifest(version, file_url(name), signature)}}},
            {"/files/" + name, file_route},
        });
    }
    // The signature of `contents` by `key`, with a trusted comment naming the release.
    std::string signed_by(const test::SigningKey& key, std::string contents,
                          std::string comment = "version:0.4.0 file:tavrel-0.4.0",
                          bool legacy = false) {
        // The name of this file does not matter to the tests: the release name that gets checked
        // comes from `comment`.
        const auto path = dir.path() / "to-sign";
        test::write_file(path, contents);
        return key.sign(path, comment, legacy);
    }

    UpdaterConfig config() const {
        // The running version is 0.3.2, so the 0.4.0 that most tests publish counts as newer.
        UpdaterConfig c{suite->server.url("/releases/latest.json"), suite->ours.configured(),
                        "0.3.2", program};
        // Short silences, so that the stalling cases end soon.
        c.manifest = {5s, 1s, 64 * 1024, 5};
        // The size limit of 1024 * 1024 is the 1048576 bytes named by the oversized download case,
        // which serves twice as much. The 1s is the silence reported by the stalling cases.
        c.file = {5s, 1s, 1024 * 1024, 5};
        return c;
    }

    Outcome run(Manual manual, bool busy = false, UpdaterConfig c = {}) {
        if (c.endpoint.empty()) c = config();
        Outcome outcome;
        const test::LogCapture capture;
        // Stands in for the runtime's decision, which its own tests cover.
        UpdateHooks hooks{words(),
                          [&](std::string text) { outcome.said.push_back(std::move(text)); },
                          [&](Announce announce) -> boost::asio::awaitable<void> {
                              outcome.said.push_back(announce(!busy));
                              if (busy) {
                                  outcome.pending = true;
                              } else {
                                  ++outcome.restarts;
                              }
                              co_return;
                          }};
        EXPECT_TRUE(test::run_void(apply_update(manual, c, hooks)));
        outcome.log = capture.lines();
        return outcome;
    }

    // Compares the mode as well as the contents, since a failed installation could spoil either
    // one.
    void expect_program_unchanged() const {
        EXPECT_EQ(test::read_file(program), "old program");
        struct stat info {};
        stat(program.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
    }

    // A plain pointer because the suite is built in SetUpTestSuite, not at program start, and is
    // deleted after the last test of the fixture.
    static Suite* suite;
    test::TempDir dir;
    std::filesystem::path program = dir.path() / "tavrel";
};

Suite* UpdateRun::suite = nullptr;

TEST_F(UpdateRun, InstallsANewerReleaseAndRestartsAtOnceWhenIdle) {
    for (bool legacy : {false, true}) {
        // The first pass leaves "new program" behind. Without this reset the second pass would
        // find the expected contents even if nothing had been installed.
        test::write_file(program, "old program");
        publish("0.4.0", "new program",
                signed_by(suite->ours, "new program", "version:0.4.0 file:tavrel-0.4.0", legacy));
        const auto outcome = run(Manual::Yes);
        // A manual run announces the check first; the busy test below uses a background run and
        // expects no such line.
        EXPECT_EQ(outcome.said, (std::vector<std::string>{"Checking for updates…",
                                                          "Tavrel 0.4.0 installed, restarting"}));
        EXPECT_EQ(outcome.restarts, 1);
        EXPECT_FALSE(outcome.pending);
        EXPECT_EQ(outcome.log, (std::vector<std::string>{"info update 0.4.0 available, downloading",
                                                         "info update 0.4.0 installed"}));
        EXPECT_EQ(test::read_file(program), "new program");
        struct stat info {};
        stat(program.c_str(), &info);
        EXPECT_EQ(info.st_mode & 07777, 0755u);
    }
}

TEST_F(UpdateRun, InstallsDuringATurnAndLeavesTheRestartForTheIdleMoment) {
    publish("0.4.0", "new program", signed_by(suite->ours, "new program"));
    // Shown whether or not the user asked: the program will restart by itself.
    const auto outcome = run(Manual::No, /*busy=*/true);
    EXPECT_EQ(outcome.said,
              std::vector<std::string>{"Tavrel 0.4.0 is ready; it restarts when the vesk is idle"});
    EXPECT_EQ(outcome.restarts, 0);
    EXPECT_TRUE(outcome.pending);
    // The file is replaced during the turn already; what waits for the idle moment is the restart.
    EXPECT_EQ(test::read_file(program), "new program");
}

TEST_F(UpdateRun, ASameOrOlderReleaseIsNotTaken) {
    for (const char* version : {"0.3.2", "0.3.2.0", "0.3.1", "0.2.9"}) {
        // Taken anew for each version, as the server's record keeps growing. The two runs below
        // add one manifest request each.
        const auto before = suite->server.requests().size();
        publish(version, "new program", signed_by(suite->ours, "new program"));
        const auto manual = run(Manual::Yes);
        EXPECT_EQ(manual.said,
                  (std::vector<std::string>{"Checking for updates…", "Tavrel 0.3.2 is the latest"}))
            << version;
        EXPECT_TRUE(manual.log.empty()) << version;
        EXPECT_TRUE(run(Manual::No).said.empty()) << version;
        // The manifest twice, never the file.
        EXPECT_EQ(suite->server.requests().size(), before + 2) << version;
        expect_program_unchanged();
    }
}

TEST_F(UpdateRun, RejectsBadReleasesAndKeepsTheProgram) {
    const std::string good = "new program";
    const auto sig = [&](std::string comment) { return signed_by(suite->ours, good, comment); };
    const std::string ours = sig("version:0.4.0 file:tavrel-0.4.0");
    std::string changed_comment = ours;
    // 13 is the length of "version:0.4.0". The text changes inside the trusted comment while both
    // signatures stay, so the file itself still verifies and the comment is what must be refused.
    changed_comment.replace(changed_comment.find("version:0.4.0"), 13, "version:0.4.1");
    // The user is shown one of a few short texts, while the log gets the full chain. Several
    // causes can therefore share one text here, such as a changed file and a foreign key.
    const std::string unverified = "the signature did not match";
    const std::string silent = "the release server did not answer in time";
    const std::string malformed = "the release is malformed";
    struct Case {
        const char* name;
        // A function, so that the routes are set just before the case runs; otherwise the last
        // case to be built would decide what the server offers to them all.
        std::function<void()> publish;
        std::string why;    // the end of the warning
        std::string shown;  // after "The update check failed: "
        // Does nothing unless a case needs other settings, such as another server or a program
        // path that does not exist.
        std::function<void(UpdaterConfig&)> adjust = [](UpdaterConfig&) {};
    };
    const Case cases[] = {
        {"file changed after signing", [&] { publish("0.4.0", "new program, changed", ours); },
         "verifying release 0.4.0: the signature does not match the file", unverified},
        {"signed by another key", [&] { publish("0.4.0", good, signed_by(suite->theirs, good)); },
         "verifying release 0.4.0: signed with key ", unverified},
        {"changed trusted comment", [&] { publish("0.4.0", good, changed_comment); },
         "verifying release 0.4.0: the trusted comment is not the one that was signed", unverified},
        // An old release, validly signed, passed off as new by the unsigned manifest.
        {"signed as an older version",
         [&] { publish("0.4.0", good, sig("version:0.3.1 file:tavrel-0.4.0")); },
         "verifying release 0.4.0: the signed version (0.3.1) is not the manifest's 0.4.0",
         unverified},
        {"signed as another file",
         [&] { publish("0.4.0", good, sig("version:0.4.0 file:tavrel-tools-0.4.0")); },
         "the signed file name (tavrel-tools-0.4.0) is not the manifest's \"tavrel-0.4.0\"",
         unverified},
        {"truncated download",
         [&] {
             // The contents are 11 bytes long, so the connection ends well before the announced
             // 100.
             publish("0.4.0", good, ours, "tavrel-0.4.0", {{"length", 100}});
         },
         "/files/tavrel-0.4.0: reading the answer: the connection ended before the whole answer",
         "the connection to the release server broke off"},
        {"download larger than the limit",
         [&] { publish("0.4.0", std::string(2 * 1024 * 1024, 'x'), ours); },
         "/files/tavrel-0.4.0: the answer is larger than 1048576 bytes",
         "the release is larger than allowed"},
        {"download that stalls",
         [&] {
             // The answer starts and then falls silent, which tests the limit during the body of
             // the file, after the manifest has been read normally.
             publish("0.4.0", good, ours, "tavrel-0.4.0", {{"stall_after", 4}});
         },
         "/files/tavrel-0.4.0: reading the answer: the server was silent for 1 s", silent},
        {"file missing",
         [&] {
             // The manifest is fine here; the refusal comes with the second request, and the
             // expected warning names the file's URL.
             publish("0.4.0", good, ours, "tavrel-0.4.0", {{"status", 404}});
         },
         "/files/tavrel-0.4.0: the server answered 404 Not Found",
         "the release server refused (HTTP 404)"},
        {"manifest refused",
         [&] {
             // Without a readable manifest no file URL is known, so no file needs to be served.
             suite->server.set_routes({{"/releases/latest.json", {{"status", 503}}}});
         },
         "/releases/latest.json: the server answered 503 Service Unavailable",
         "the release server refused (HTTP 503)"},
        {"malformed manifest",
         [&] {
             suite->server.set_routes({{"/releases/latest.json", {{"body", "{\"version\":"}}}});
         },
         "/releases/latest.json: the release manifest is malformed: incomplete JSON", malformed},
        {"manifest without a signature",
         [&] {
             // The manifest is refused for the missing member before its URL is used, so that
             // address is not contacted.
             suite->server.set_routes({{"/releases/latest.json",
                                        {{"body", R"({"version":"0.4.0","url":"https://x/y"})"}}}});
         },
         "/releases/latest.json: the release manifest is malformed: \"signature\" is missing",
         malformed},
        {"manifest server that stalls",
         [&] {
             suite->server.set_routes({{"/releases/latest.json", {{"stall", 20}, {"body", "{}"}}}});
         },
         "/releases/latest.json: reading the answer: the server was silent for 1 s", silent},
        {"certificate for another host",
         [&] {
             // Empty URL and signature do no harm: the connection fails on the host name in the
             // certificate, before a manifest is read.
             suite->misnamed.set_routes(
                 {{"/releases/latest.json", {{"body", test::release_manifest("0.4.0", "", "")}}}});
         },
         "TLS with localhost: ", "the release server's certificate was not accepted",
         [&](UpdaterConfig& c) { c.endpoint = suite->misnamed.url("/releases/latest.json"); }},
        {"program that cannot be replaced", [&] { publish("0.4.0", good, ours); },
         "installing over ", "the release could not be installed",
         [&](UpdaterConfig& c) { c.program = dir.path() / "gone" / "tavrel"; }},
    };
    for (const auto& c : cases) {
        c.publish();
        UpdaterConfig adjusted = config();
        // Runs after config() so that a case can override single fields and keep the rest.
        c.adjust(adjusted);
        const auto outcome = run(Manual::Yes, false, adjusted);
        EXPECT_EQ(outcome.said, (std::vector<std::string>{"Checking for updates…",
                                                          "The update check failed: " + c.shown}))
            << c.name;
        // Stops the test here if nothing was logged, because back() on an empty vector is
        // undefined.
        ASSERT_FALSE(outcome.log.empty()) << c.name;
        // The last line is examined because runs that get as far as the download log that a
        // release is available first.
        EXPECT_TRUE(outcome.log.back().starts_with("warning update check: ")) << c.name;
        EXPECT_NE(outcome.log.back().find(c.why), std::string::npos)
            << c.name << ": " << outcome.log.back();
        EXPECT_EQ(outcome.restarts, 0) << c.name;
        EXPECT_FALSE(outcome.pending) << c.name;
        // Also guarantees that the next case starts from the old program.
        expect_program_unchanged();
    }
}

TEST_F(UpdateRun, WithoutNetworkAManualRunSaysSoAndABackgroundRunOnlyLogs) {
    UpdaterConfig offline = config();
    int port = 0;
    // A port nothing listens on: a server of this test's own, closed.
    {
        test::TempDir elsewhere;
        test::ScriptedHttpServer gone(elsewhere.path(), &suite->authority);
        // URL and port must be read while the server exists. It is closed at the end of this
        // block, and the runs below then find the port refusing connections.
        offline.endpoint = gone.url("/releases/latest.json");
        port = gone.port();
    }
    const auto manual = run(Manual::Yes, false, offline);
    EXPECT_EQ(manual.said, (std::vector<std::string>{
                               "Checking for updates…",
                               "The update check failed: the release server cannot be reached"}));
    const auto background = run(Manual::No, false, offline);
    EXPECT_TRUE(background.said.empty());
    // A background failure leaves exactly one line in the log and says nothing to the user.
    ASSERT_EQ(background.log.size(), 1u);
    EXPECT_EQ(background.log[0], "warning update check: checking " + offline.endpoint +
                                     ": connecting to localhost:" + std::to_string(port) +
                                     ": Connection refused");
    expect_program_unchanged();
}

TEST_F(UpdateRun, RefusesAnEndpointOrKeyItCannotUse) {
    UpdaterConfig plain = config();
    // Refused for its scheme: the endpoint must be https.
    plain.endpoint = "http://localhost/releases/latest.json";
    UpdaterConfig elsewhere = config();
    // An https address on the right server, refused for its path, which lacks the /releases/ part.
    elsewhere.endpoint = suite->server.url("/latest.json");
    UpdaterConfig keyless = config();
    // Valid base64, but its three bytes cannot hold a comment line and a key line.
    keyless.public_key = "AAAA";
    for (const auto& c : {plain, elsewhere, keyless}) {
        const auto outcome = run(Manual::Yes, false, c);
        // The single line shows that the run stopped while being set up, before any release was
        // found or downloaded.
        ASSERT_EQ(outcome.log.size(), 1u);
        EXPECT_TRUE(outcome.log[0].starts_with("warning update check: building the updater: "))
            << outcome.log[0];
        EXPECT_EQ(outcome.said.back(),
                  "The update check failed: the update settings cannot be used");
    }
}

TEST_F(UpdateRun, TheBackgroundTaskChecksAtOnceAndAgainAfterTheInterval) {
    publish("0.3.2", "same", signed_by(suite->ours, "same"));
    const auto before = suite->server.requests().size();
    std::vector<std::string> said;
    UpdateHooks hooks{words(), [&](std::string text) { said.push_back(text); },
                      [](Announce) -> boost::asio::awaitable<void> { co_return; }};
    // It never ends by itself; stopped after a few intervals.
    EXPECT_FALSE(test::run_void(updater(config(), hooks, 50ms), 2s));
    EXPECT_GE(suite->server.requests().size(), before + 2);
    EXPECT_TRUE(said.empty());
}

}  // namespace
}  // namespace tavrel::update
