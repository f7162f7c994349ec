// The local server's own pages in the program's windows: the real server and the real engine,
// without the program's commands.
#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "windows/local_server.hpp"
#include "windows/server_pages.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// The text of the element with this id, once `ready` (a script expression) holds; "" if never.
std::string text_once(webshell::Window& window, const std::string& id, const std::string& ready) {
    std::string text;
    spin_until([&] {
        auto got = run_js(window, fmt::format("const e = document.getElementById('{}');"
                                              "return e && ({}) ? e.textContent : '';",
                                              id, ready));
        text = got ? *got : "";
        return text.size() > 2;  // more than the quotes of an empty JSON string
    });
    return text;
}

class LocalServerPages : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(server_.port(), 0) << server_.log();
        shell_ = program_shell();
        ASSERT_TRUE(shell_);
        auto opened = windows::open_signin_window(*shell_, server_.url(), "Tavrel — sign in");
        ASSERT_TRUE(opened) << opened.error().chain();
        auth_ = *opened;
        // Signed in as a user does: the page's Sign in button.
        ASSERT_TRUE(spin_until([&] {
            return run_js(*auth_,
                          "const b = document.querySelector('form[action=\"/signin\"] button');"
                          "if (b) b.click(); return !!b;") == "true";
        }));
    }

    // The user's zone, UTC+5:30 all year, as the server is started in it: it writes the pages'
    // times in its own zone, which is the user's.
    struct Zone {
        Zone() { setenv("TZ", "Asia/Kolkata", 1); }
        ~Zone() { unsetenv("TZ"); }
    } zone_;
    // One note from before the server started.
    LocalServer server_{R"({"notes": [{"id": "n1", "created": "2026-12-20T10:00:00Z",
                            "updated": "2026-12-20T10:00:00Z", "text": "buy bread"}]})"};
    std::unique_ptr<webshell::Shell> shell_;
    webshell::Window* auth_ = nullptr;
};

TEST_F(LocalServerPages, ASignInThatTheProgramRefusesIsShownWithWhatToDo) {
    const std::string state = text_once(*auth_, "signin-state", "!e.textContent.endsWith('…')");
    EXPECT_TRUE(state.contains("Tavrel did not take the sign-in")) << state;
    EXPECT_FALSE(state.contains("You are signed in")) << state;
    const std::string help = text_once(*auth_, "signin-help", "!e.hidden");
    EXPECT_TRUE(help.contains("port 8080")) << help;
}

TEST_F(LocalServerPages, TimesAreShownInTheUsersTimeZone) {
    ASSERT_FALSE(text_once(*auth_, "signin-state", "!e.textContent.endsWith('…')").empty());
    windows::show_window(*shell_, server_.url(), windows::pages_label, "/notes/page", "Tavrel");
    auto* pages = shell_->window(windows::pages_label);
    ASSERT_TRUE(pages);
    std::string shown;
    spin_until([&] {
        auto got = run_js(*pages,
                          "const t = document.querySelector('time');"
                          "return t ? t.textContent : '';");
        shown = got ? *got : "";
        return shown.contains("2026");
    });
    // 10:00 UTC is 15:30 there.
    EXPECT_TRUE(shown.contains("15:30")) << shown;
    EXPECT_FALSE(shown.contains("10:00")) << shown;
}

}  // namespace
}  // namespace tavrel::test
