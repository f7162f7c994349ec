/*
 * Tests the question about an action that already waits at the gate, in three layers: parsing an
 * answer body, asking once over HTTP, and waiting for a token before asking and passing the line
 * on. A scripted HTTP server gives the answers and records the requests, which the tests read back
 * afterwards. A failed question reaches the caller as no line at all, so ask() also captures the
 * log, and the log text is what tells one failure from another.
 */
#include "runtime/pending.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "update/fixtures.hpp"

namespace tavrel::runtime {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

TEST(PendingAction, ReadsTheLineAndIgnoresOtherMembers) {
    const auto action =
        parse_pending_action(R"({"id":7,"line":"Send the mail to Ana?","line2":{"x":[]}})");
    ASSERT_TRUE(action) << action.error().chain();
    EXPECT_EQ(action->line, "Send the mail to Ana?");
    // One é is raw UTF-8 and the other a JSON escape; both must come out as the same text.
    EXPECT_EQ(parse_pending_action(R"({"line":"é \u00e9"})")->line, "é é");
    // Only "line" may not repeat: the others are ignored anyway.
    EXPECT_TRUE(parse_pending_action(R"({"line":"a","x":1,"x":2})"));
}

TEST(PendingAction, RejectsABodyWithoutOneLine) {
    const struct {
        std::string_view body, why;
    } cases[] = {
        {"", "incomplete JSON"},
        {"{}", "\"line\" is missing"},
        {R"({"line":null})", "\"line\" is not a string"},
        {R"({"line":"a","line":"b"})", "\"line\" is given twice"},
        {R"({"line":"a","l\u0069ne":"b"})", "\"line\" is given twice"},
        {R"("line")", "not a JSON object"},
        {R"({"line":"a"}x)", "text after the JSON value"},
    };
    for (const auto& c : cases) {
        const auto action = parse_pending_action(c.body);
        // A body that parses ends the test here, because the next line reads the error.
        ASSERT_FALSE(action) << c.body;
        EXPECT_EQ(action.error().message(), c.why) << c.body;
    }
}

// Members are built in this order and destroyed in reverse. The authority and the server both use
// the directory, and the server is given a pointer to the authority, so dir must stay first and
// server last.
class Pending : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::TestAuthority authority{dir.path()};
    test::ScriptedHttpServer server{dir.path(), &authority};
};

// What one question gave: the line, if an action waits, and everything logged meanwhile.
struct Asked {
    std::optional<std::string> line;
    std::vector<std::string> log;
};

Asked ask(std::string server_url, std::string token = "tok-1",
          std::chrono::milliseconds limit = 5s) {
    // Must exist before the question runs, or its log lines would be missed.
    const test::LogCapture capture;
    // The result is an optional inside an optional: the outer one is empty when the coroutine did
    // not end, the inner one when no action waits. The return below flattens both to no line, so
    // the check on the outer one is what exposes a hang.
    auto line = test::run(fetch_pending(std::move(server_url), std::move(token), limit));
    EXPECT_TRUE(line.has_value()) << "the question did not end";
    return {line.value_or(std::nullopt), capture.lines()};
}

TEST_F(Pending, AsksWithTheTokenAndReadsTheAnswer) {
    // Each case expects exactly one log line. The 202 case carries a valid body and still gives no
    // line, so a success code alone is not enough. The body cut short is complete JSON of 12 bytes
    // announced with a length of 40, so it has to be refused for its length, before the parser
    // could accept it.
    const struct {
        const char* name;
        json::object route;  // for "/pending"; empty: not served (404)
        std::optional<std::string> line;
        std::string log;
    } cases[] = {
        {"an action waits",
         {{"body", R"({"line":"Send the mail to Ana?","id":"a7","since":17})"}},
         "Send the mail to Ana?",
         "info an action waits at the gate since before the start"},
        {"no content",
         {{"status", 204}},
         std::nullopt,
         "info nothing pending at start (204 No Content)"},
        {"not found", {}, std::nullopt, "info nothing pending at start (404 Not Found)"},
        {"another success code",
         {{"status", 202}, {"body", R"({"line":"x"})"}},
         std::nullopt,
         "info nothing pending at start (202 Accepted)"},
        {"a code without a standard reason",
         {{"status", 299}},
         std::nullopt,
         "info nothing pending at start (299)"},
        {"empty body",
         {{"body", ""}},
         std::nullopt,
         "warning reading the pending action: incomplete JSON"},
        {"repeated line",
         {{"body", R"({"line":"a","line":"b"})"}},
         std::nullopt,
         "warning reading the pending action: \"line\" is given twice"},
        {"body cut short",
         {{"body", R"({"line":"a"})"}, {"length", 40}},
         std::nullopt,
         "warning reading the pending action: reading the answer: the connection ended before the "
         "whole answer"},
        // The program waits 15 s; the test, 1 s.
        {"server that stalls",
         {{"stall", 20}},
         std::nullopt,
         "warning asking for a pending action: reading the answer: no complete answer within "
         "1 s"},
    };
    for (const auto& c : cases) {
        server.set_routes(c.route.empty() ? json::object{} : json::object{{"/pending", c.route}});
        // Only the stalling route gets the short limit, which its log line names; the others keep
        // 5 s so that a slow machine does not turn them into timeouts.
        const auto asked = ask(server.url(""), "tok-1", c.route.contains("stall") ? 1s : 5s);
        EXPECT_EQ(asked.line, c.line) << c.name;
        EXPECT_EQ(asked.log, std::vector<std::string>{c.log}) << c.name;
    }
    // One server serves all the cases, so this covers the requests of the whole loop, failed
    // answers included.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.at("path"), "/pending");
        EXPECT_EQ(request.at("authorization"), "Bearer tok-1");
    }
}

TEST_F(Pending, ReportsAQuestionThatCannotBeSent) {
    int port = 0;
    {
        test::TempDir elsewhere;
        // The server is a temporary that ends with this statement, which leaves a port that was
        // valid a moment ago and now refuses connections.
        port = test::ScriptedHttpServer(elsewhere.path(), nullptr).port();
    }
    const std::string closed = "http://127.0.0.1:" + std::to_string(port);
    // The token with CR LF would start a header line of its own if it were written out, so it must
    // be refused before sending. In the last case the message shows "/pending" already joined to
    // the address when the scheme is rejected.
    const struct {
        std::string url, token, log;
    } cases[] = {
        {closed, "tok",
         "warning asking for a pending action: connecting to 127.0.0.1:" + std::to_string(port) +
             ": Connection refused"},
        // The certificate names localhost only.
        {"https://127.0.0.1:" + std::to_string(server.port()), "tok",
         "warning asking for a pending action: TLS with 127.0.0.1: certificate verify failed "
         "(SSL routines)"},
        {server.url(""), "tok\r\nX-Injected: 1",
         "warning asking for a pending action: the Authorization header holds a control "
         "character"},
        {"wss://localhost", "tok",
         "warning asking for a pending action: wss://localhost/pending is not an http or https "
         "address"},
    };
    for (const auto& c : cases) {
        const auto asked = ask(c.url, c.token);
        EXPECT_FALSE(asked.line);
        EXPECT_EQ(asked.log, std::vector<std::string>{c.log});
    }
    // Two of the cases point at this working server, one stopped by the TLS handshake and one by
    // its token, so an empty list shows that neither got as far as a request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Pending, WaitsForATokenThenAsksOnceAndSendsTheLineToTheGate) {
    server.set_routes({{"/pending", {{"body", R"({"line":"Confirm the booking?"})"}}}});
    int looks = 0;
    std::vector<std::string> sent;
    // Gives nothing on looks 1 to 3 and a token on the fourth, so ask_pending has to come back for
    // it. A final count of 4 shows that it stops looking once it has one.
    const TokenReader token = [&]() -> std::optional<std::string> {
        // Nobody has signed in for the first few looks.
        if (++looks < 4) {
            EXPECT_TRUE(server.requests().empty());
            return std::nullopt;
        }
        return "tok-2";
    };
    const GateSender send = [&](std::string line) -> boost::asio::awaitable<bool> {
        sent.push_back(std::move(line));
        co_return true;
    };
    ASSERT_TRUE(test::run_void(ask_pending(token, server.url(""), send, 20ms, 5s)));
    EXPECT_EQ(looks, 4);
    EXPECT_EQ(sent, std::vector<std::string>{"Confirm the booking?"});
    // ASSERT and not EXPECT, because the next line indexes the first request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].at("authorization"), "Bearer tok-2");
}

TEST_F(Pending, SendsNothingToTheGateWhenNothingWaits) {
    test::TempDir plain_dir;
    test::ScriptedHttpServer plain(plain_dir.path(), nullptr);  // a local server over plain http
    plain.set_routes({{"/pending", {{"status", 204}}}});
    bool sent = false;
    const GateSender send = [&](std::string) -> boost::asio::awaitable<bool> {
        sent = true;
        co_return true;
    };
    ASSERT_TRUE(test::run_void(ask_pending([] { return std::optional<std::string>("t"); },
                                           plain.url(""), send, 20ms, 5s)));
    EXPECT_FALSE(sent);
    // Shows that the gate stayed silent because of the 204 answer, and not because the question
    // was never asked.
    EXPECT_EQ(plain.requests().size(), 1u);
}

}  // namespace
}  // namespace tavrel::runtime
