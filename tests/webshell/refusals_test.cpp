#include <gtest/gtest.h>

#include <chrono>

#include "support/display_fixture.hpp"
#include "support/log_lines.hpp"
#include "support/page_driver.hpp"
#include "webshell/shell_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

// Calls `command` `times` times from the window's page; the number of calls that were refused
// with the shell's refusal text.
std::string refused_calls(webshell::Window& window, const char* command, int times) {
    auto refused = run_js(window, std::string(R"(
        let refused = 0;
        for (let i = 0; i < )") + std::to_string(times) +
                                      R"(; ++i) {
          try { await tavrel.invoke(')" +
                                      command + R"('); }
          catch (e) { if (e.includes(' is not allowed for window ')) ++refused; }
        }
        return refused;)");
    return refused ? *refused : refused.error().message();
}

TEST(Refusals, AreAnsweredEveryTimeAndLoggedOnceAMinuteWithTheirCount) {
    PageServer server(
        std::map<std::string, std::string>{{"/page.html", "<!doctype html><title>remote</title>"}});
    auto now = std::chrono::steady_clock::time_point{};
    auto made = webshell::Shell::create({.arguments = {"shell_test"},
                                         .pages = test_pages(),
                                         .data_dir = std::nullopt,
                                         .clock = [&] { return now; }});
    ASSERT_TRUE(made) << made.error().chain();
    auto& shell = **made;
    for (const char* name : {"echo", "ping"}) {
        shell.commands().add(
            {name,
             {},
             {"main"},
             {own_origin()},
             [](const webshell::Call&) -> Result<boost::json::value> { return nullptr; }});
    }
    auto* other = *shell.open(page_window("other", own_url("index.html")));
    ASSERT_TRUE(wait_for_page(*other, own_origin()));
    LogLines log;
    const std::string own_echo =
        R"([warning] command "echo" is not allowed for window "other" at tavrel://localhost)";
    const std::string own_ping =
        R"([warning] command "ping" is not allowed for window "other" at tavrel://localhost)";

    EXPECT_EQ(refused_calls(*other, "echo", 1000), "1000");
    EXPECT_EQ(refused_calls(*other, "ping", 3), "3");  // another command: a line of its own
    EXPECT_EQ(log.with("is not allowed"), (std::vector<std::string>{own_echo, own_ping}));

    // A minute on, the next refusal is logged with the count of those that were not, and so is
    // what another command counted meanwhile.
    now += 61s;
    EXPECT_EQ(refused_calls(*other, "echo", 1), "1");
    EXPECT_EQ(log.with("is not allowed"),
              (std::vector<std::string>{
                  own_echo, own_ping,
                  own_ping + " (2 more not logged in the 61 s since the last such line)",
                  own_echo + " (999 more not logged in the 61 s since the last such line)"}));

    // Another origin in the same window: a line of its own.
    ASSERT_TRUE(other->navigate(server.url("127.0.0.1", "/page.html")));
    ASSERT_TRUE(wait_for_page(*other, server.origin("127.0.0.1")));
    EXPECT_EQ(refused_calls(*other, "echo", 2), "2");
    const auto lines = log.with("is not allowed");
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_EQ(lines.back(), R"([warning] command "echo" is not allowed for window "other" at )" +
                                server.origin("127.0.0.1").text());
}

}  // namespace
}  // namespace tavrel::test
