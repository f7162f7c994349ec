/*
 * Checks which commands a page may call, by the window it is in and the origin it was loaded from.
 * One access table is built from the program's own origin and the remote ones, and each row of the
 * cases is asked of it. Many rows differ from another in a single column, which shows that the
 * command, the window and the origin all count.
 */
#include "app/access.hpp"

#include <gtest/gtest.h>

namespace tavrel::app {
namespace {

TEST(CommandAccess, FollowsTheProgramsTable) {
    const webshell::Origin own{"tavrel", "localhost", 0};
    const webshell::AccessTable table = command_access({own, remote_page_origins()});
    // Dereferenced without a check, so each address in the rows has to parse as an origin.
    const auto at = [](const char* address) { return *webshell::origin_of(address); };
    const struct {
        const char* command;
        const char* window;
        webshell::Origin origin;
        bool allowed;
    } cases[] = {
        {"vesk_at", "main", own, true},
        {"listen", "main", own, true},
        {"show_pages", "main", own, true},
        {"show_pages", "pages", own, false},
        {"vesk_at", "main", at("http://127.0.0.1:8080/"), false},
        {"vesk_audio_lost", "main", own, true},
        {"vesk_audio_lost", "auth", at("http://127.0.0.1:8080/signin"), false},
        {"vesk_menu", "main", own, true},
        {"vesk_menu", "main", at("http://127.0.0.1:8080/"), false},
        {"vesk_menu", "pages", own, false},
        {"vesk_menu", "history", at("http://localhost:8080/history/page"), false},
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
        // An expectation and not an assertion, so one wrong row does not hide those after it.
        EXPECT_EQ(webshell::allows(table, c.command, c.window, c.origin), c.allowed)
            << c.command << " from " << c.window << " at " << c.origin.text();
    }
}

}  // namespace
}  // namespace tavrel::app
