// The local server's pages in the real web engine, against pages of another loopback port:
// the same site as the server (the session cookie goes along), but another origin.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include <unistd.h>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "support/process.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// server/tavrel-server on a free port, with its state in a folder of its own.
class LocalServer {
  public:
    LocalServer()
        : dir_(fs::temp_directory_path() / ("tavrel-local-server-" + std::to_string(getpid()))) {
        fs::create_directories(dir_);
        setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
        ProcessOptions output;
        output.output_file = (dir_ / "server.log").string();
        process_.emplace(std::vector<std::string>{TAVREL_SERVER_PROGRAM, "--port", "0",
                                                  "--state-dir", (dir_ / "state").string()},
                         output);
        // "tavrel-server listening on http://127.0.0.1:PORT"
        const std::string ready = "listening on http://127.0.0.1:";
        wait_until([&] { return read_file(dir_ / "server.log").contains(ready); }, 30s);
        const std::string log = read_file(dir_ / "server.log");
        if (auto at = log.find(ready); at != std::string::npos) {
            port_ = std::atoi(log.c_str() + at + ready.size());
        }
    }
    ~LocalServer() {
        process_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    webshell::Origin origin() const { return {"http", "127.0.0.1", std::uint16_t(port_)}; }
    std::string log() const { return read_file(dir_ / "server.log"); }
    // How many sessions the state file holds: they are kept by the digests of their tokens.
    std::ptrdiff_t sessions() const {
        const std::string state = read_file(dir_ / "state" / "state.json");
        const std::regex digest("\"[0-9a-f]{64}\"");
        return std::distance(std::sregex_iterator(state.begin(), state.end(), digest),
                             std::sregex_iterator());
    }

  private:
    fs::path dir_;
    std::optional<Process> process_;
    int port_ = 0;
};

webshell::WindowSettings page_window(std::string url) {
    return {.label = "page",
            .url = std::move(url),
            .title = "page",
            .width = 300,
            .height = 200,
            .position = std::pair{0, 0},
            .kind = webshell::WindowKind::Unmanaged};
}

constexpr std::array<int, 3> red{255, 0, 0};
constexpr std::array<int, 3> blue{0, 0, 255};

TEST(LocalServerPages, AreNotShownInAFrameOfAnotherPage) {
    LocalServer server;
    ASSERT_NE(server.port(), 0) << server.log();
    // Left, the server's pending page; right, a page that lets itself be framed, to show that
    // frames are drawn at all. Both on the red of the framing page.
    PageServer pages(
        std::map<std::string, std::string>{{"/framed.html", "<body style='background:#00f'>"}});
    const std::string frame = "style='border:0;width:150px;height:200px'";
    pages.serve("/decoy.html", "<body style='margin:0;background:#f00'><iframe " + frame +
                                   " src='" + server.url("/pending/page") + "'></iframe><iframe " +
                                   frame + " src='" + pages.url("localhost", "/framed.html") +
                                   "'></iframe>");
    auto shell = program_shell();
    ASSERT_TRUE(shell);
    auto* window = *shell->open(page_window(pages.url("127.0.0.1", "/decoy.html")));
    // The decoy's load waits for both frames, the refused one included.
    ASSERT_TRUE(wait_for_page(*window, pages.origin("127.0.0.1")));
    EXPECT_TRUE(spin_until([&] { return painted(*window) && screen_pixel(225, 100) == blue; }));
    EXPECT_EQ(screen_pixel(75, 100), red) << "the server's page was drawn in the frame";
}

TEST(LocalServerPages, SignInTakesOnlyTheServersOwnForm) {
    LocalServer server;
    ASSERT_NE(server.port(), 0) << server.log();
    PageServer pages(std::map<std::string, std::string>{
        {"/decoy.html", "<form method='post' action='" + server.url("/signin") +
                            "'><input name='form_token' value='guessed'></form>"
                            "<script>document.forms[0].submit()</script>"}});
    auto shell = program_shell();
    ASSERT_TRUE(shell);

    auto* window = *shell->open(page_window(pages.url("127.0.0.1", "/decoy.html")));
    const auto shows = [&](const char* selector, const char* text) {
        return spin_until([&] {
            auto found = run_js(*window, std::string("return document.querySelector('") + selector +
                                             "')?.textContent ?? '';");
            return found && found->contains(text);
        });
    };
    EXPECT_TRUE(shows("body", "did not come from the server's own pages"));
    EXPECT_EQ(server.sessions(), 0);

    ASSERT_TRUE(window->navigate(server.url("/signin")));
    ASSERT_TRUE(shows("button", "Sign in"));
    // As the user's click does; the page leaves once the script has answered.
    ASSERT_TRUE(run_js(*window, "setTimeout(() => document.querySelector('button').click());"));
    EXPECT_TRUE(shows("#page-data", "token"));
    EXPECT_EQ(server.sessions(), 1);
}

}  // namespace
}  // namespace tavrel::test
