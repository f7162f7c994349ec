// The "can't reach" page of the server's windows, and whether it names the local server: the
// real server/tavrel-server on port 8080, so in a network namespace of the test's own.
#include "windows/local_server_probe.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "windows/local_server.hpp"
#include "windows/server_pages.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1:8080, for another program there.
int listen_on_8080() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string shown_text(webshell::Window& window) {
    return run_js(window, "return document.body ? document.body.innerText.trim() : '';")
        .value_or("no page");
}

const char* const local_hint =
    "A Tavrel local server answers on this computer. To use it, start Tavrel with "
    "TAVREL_SERVER=ws://127.0.0.1:8080";

std::string unreachable(const std::string& base, std::chrono::milliseconds retry) {
    return fmt::format("Can't reach the Tavrel server at {}; trying again every {:g} seconds", base,
                       std::chrono::duration<double>(retry).count());
}

// The windows that show the server's pages, opened at `base`.
struct ServerWindow {
    const char* what;
    std::function<webshell::Window*(webshell::Shell&, const std::string& base)> open;
};
// Long enough for the message to stay on screen a while between attempts: each attempt blanks
// the page until its failure, and the probe, bring the message back.
constexpr auto retry = 2s;
const ServerWindow server_windows[] = {
    {"sign-in window",
     [](webshell::Shell& shell, const std::string& base) {
         return windows::open_signin_window(shell, base, "Tavrel — sign in", retry)
             .value_or(nullptr);
     }},
    {"pages window",
     [](webshell::Shell& shell, const std::string& base) -> webshell::Window* {
         if (!windows::show_pages(shell, base, windows::Page::Connect, "Tavrel", retry))
             return nullptr;
         return shell.window(windows::pages_label);
     }},
};

// What each window says about a server at `base` that cannot be reached, once it has said it
// twice (the second time after a probe of its own).
std::string said(const ServerWindow& w, const std::string& base) {
    auto shell = program_shell();
    if (!shell) return "no shell";
    ProgramLog log;
    webshell::Window* window = w.open(*shell, base);
    if (!window) return "no window";
    std::string text;
    const bool twice = spin_until(
        [&] {
            text = shown_text(*window);
            return log.count("sign-in page failed to load") + log.count("pages window failed") >=
                       2 &&
                   text.starts_with("\"Can't reach");
        },
        30s);
    return twice ? text : "not said twice: " + text;
}

TEST(LocalServerProbe, TheCantReachPageNamesTheLocalServerOnlyWhenItAnswers) {
    // Not on this computer, and failing at once: no network but the loopback one here.
    const std::string away = "http://tavrel-server.invalid";
    const std::string bare = "\"" + unreachable(away, retry) + "\"";
    const std::string with_hint = "\"" + unreachable(away, retry) + "\\n\\n" + local_hint + "\"";
    for (const auto& w : server_windows) {
        EXPECT_EQ(said(w, away), bare) << w.what << ", nothing on 8080";
        {
            // Another program on 8080, even one that answers /connect, is not the local server.
            PageServer other(PageServer::Socket(listen_on_8080()),
                             {{"/connect", "<!doctype html><title>Tavrel</title><body>hello"}});
            ASSERT_EQ(other.port(), 8080);
            EXPECT_EQ(said(w, away), bare) << w.what << ", another program on 8080";
        }
        LocalServer local("", 8080);
        ASSERT_EQ(local.port(), 8080) << local.log();
        EXPECT_EQ(said(w, away), with_hint) << w.what << ", the local server on 8080";
        // A server the user runs on this computer is their choice: no other is offered.
        const std::string here = "http://127.0.0.1:9";
        EXPECT_EQ(said(w, here), "\"" + unreachable(here, retry) + "\"")
            << w.what << ", a server on this computer";
    }
}

TEST(LocalServerProbe, AnswersFalseWithinItsTimeWhenTheListenerNeverAnswers) {
    const int silent = listen_on_8080();  // takes connections, never answers
    ASSERT_GE(silent, 0);
    std::optional<bool> answer;
    windows::probe_local_server([&](bool answered) { answer = answered; }, 300ms);
    EXPECT_TRUE(spin_until([&] { return answer.has_value(); }, 3s));
    EXPECT_EQ(answer, false);
    close(silent);
}

TEST(LocalServerProbe, ServersOnThisComputer) {
    struct Case {
        const char* url;
        bool here;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", true},   {"http://127.3.2.1:9", true},
        {"http://localhost:9000", true},   {"http://[::1]:8080", true},
        {"https://tavrel.example", false}, {"http://127.example:8080", false},
        {"http://10.0.0.1:8080", false},   {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(windows::on_this_computer(c.url), c.here) << c.url;
}

}  // namespace
}  // namespace tavrel::test
