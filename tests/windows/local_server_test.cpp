// The local server's pages in the real web engine, against pages of another loopback port:
// the same site as the server (the session cookie goes along), but another origin.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <string>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "windows/local_server.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

webshell::WindowSettings page_window(std::string url) {
    return {.label = "page",
            .url = std::move(url),
            .title = "page",
            .width = 300,
            .height = 200,
            .position = std::pair{0, 0},
            .kind = webshell::WindowKind::Overlay};
}

constexpr std::array<int, 3> red{255, 0, 0};
constexpr std::array<int, 3> blue{0, 0, 255};

TEST(LocalServerGuards, NoPageIsShownInAFrameOfAnotherPage) {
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

TEST(LocalServerGuards, SignInTakesOnlyTheServersOwnForm) {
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
