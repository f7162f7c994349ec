/*
 * Pins down how addresses become origins and which origins may call which commands. The first two
 * tests cover origin_of and the text form of an Origin; the third uses origin_of to build its
 * inputs and then asks the access table about combinations of command, window label and origin.
 * Each table row is one expectation, and a failing row does not stop those after it.
 */
#include <gtest/gtest.h>

#include "shell/access.hpp"
#include "shell/origin.hpp"

namespace tavrel::shell {
namespace {

TEST(Origin, IsSchemeHostAndEffectivePort) {
    // Scheme and host are expected in lower case, and a missing port comes from the scheme: https
    // gives 443, while the program's own scheme has no default and gives 0. Port 99999 is above
    // 65535, so the whole address is rejected rather than the port cut down.
    const struct {
        const char* address;
        std::optional<Origin> origin;
    } cases[] = {
        {"https://api.tavrel.example/signin?x=1#y", Origin{"https", "api.tavrel.example", 443}},
        {"https://api.tavrel.example:443/", Origin{"https", "api.tavrel.example", 443}},
        {"HTTP://LocalHost:8080/connect", Origin{"http", "localhost", 8080}},
        {"http://127.0.0.1:8081", Origin{"http", "127.0.0.1", 8081}},
        {"http://[::1]:8080/", Origin{"http", "[::1]", 8080}},
        {"tavrel://localhost/index.html", Origin{"tavrel", "localhost", 0}},
        {"http://127.0.0.1:99999/", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,<p>", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.address), c.origin) << c.address;
}

TEST(Origin, TextShowsThePortOnlyWhenItIsNotTheDefault) {
    // 443 is what https implies, so it is left out; 8080 is not what http implies, so it stays; 0
    // means there is no port to show.
    EXPECT_EQ(Origin("https", "a.example", 443).text(), "https://a.example");
    EXPECT_EQ(Origin("http", "127.0.0.1", 8080).text(), "http://127.0.0.1:8080");
    EXPECT_EQ(Origin("tavrel", "localhost", 0).text(), "tavrel://localhost");
}

TEST(CommandAccess, FollowsTheProgramsTable) {
    const Origin own{"tavrel", "localhost", 0};
    const AccessTable table = command_access({own, remote_page_origins()});
    // Dereferences without a check, so pass only addresses that origin_of accepts. Paths in the
    // rows make no difference to the origin.
    const auto at = [](const char* address) { return *origin_of(address); };
    const struct {
        const char* command;
        const char* window;
        Origin origin;
        bool allowed;
    } cases[] = {
        {"vesk_at", "main", own, true},
        {"listen", "main", own, true},
        {"show_pages", "main", own, true},
        {"show_pages", "pages", own, false},
        {"vesk_at", "main", at("http://127.0.0.1:8080/"), false},
        {"listen", "auth", at("http://127.0.0.1:8080/"), false},
        {"set_token", "auth", at("http://127.0.0.1:8080/signin"), true},
        {"set_token", "auth", at("http://localhost:8080/signin"), true},
        {"set_token", "pages", at("https://api.tavrel.example/connect"), true},
        {"set_token", "pages", at("https://cloud.tavrel.example/connect"), true},
        {"set_token", "auth", own, true},
        {"set_token", "auth", at("http://127.0.0.1:8081/signin"), false},
        {"set_token", "auth", at("http://api.tavrel.example/signin"), false},
        {"set_token", "auth", at("https://other.example/signin"), false},
        {"set_token", "main", own, false},
        {"set_token", "history", at("http://127.0.0.1:8080/"), false},
        {"gate_resolved", "pages", at("http://localhost:8080/pending/page"), true},
        {"gate_resolved", "auth", at("http://localhost:8080/pending/page"), false},
        {"anything", "notes", at("http://localhost:8080/notes/page"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allows(table, c.command, c.window, c.origin), c.allowed)
            << c.command << " from " << c.window << " at " << c.origin.text();
    }
}

}  // namespace
}  // namespace tavrel::shell
