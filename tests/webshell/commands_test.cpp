#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "webshell/bridge.hpp"
#include "webshell/commands.hpp"

namespace tavrel::webshell {
namespace {

const Origin own{"tavrel", "localhost", 0};

struct Fixture {
    int runs = 0;
    Commands commands;

    Fixture() {
        commands.add({"echo",
                      {{"text", ArgKind::Text},
                       {"n", ArgKind::Count},
                       {"x", ArgKind::Number},
                       {"line", ArgKind::TextOrNull},
                       {"page", ArgKind::Text, {"connect", "pending"}}},
                      {"main"},
                      {own},
                      [this](const Call& call) -> Result<boost::json::value> {
                          ++runs;
                          auto line = call.args.text_or_null("line");
                          return boost::json::object{
                              {"window", call.window},
                              {"text", call.args.text("text")},
                              {"n", call.args.count("n")},
                              {"x", call.args.number("x")},
                              {"line", line ? boost::json::value(*line) : nullptr},
                              {"page", call.args.text("page")},
                          };
                      }});
        commands.add({"boom", {}, {"main"}, {own}, [](const Call&) -> Result<boost::json::value> {
                          throw std::runtime_error("handler bug");
                      }});
    }

    std::string call(std::string_view command, std::string_view window,
                     std::optional<Origin> origin, std::string_view args) {
        return bridge::reply(
            commands.dispatch(command, Caller{window, origin}, boost::json::parse(args)));
    }
};

TEST(Commands, DecodeTheArgumentsOrAnswerWithTheShellsErrors) {
    // Has no braces, so that a case can append members. A repeated key replaces the earlier one
    // when parsed: appending `"n":3.0,"x":-2` leaves n at 3.0 and x at -2.
    const std::string good = R"("text":"hi","n":3,"x":1.5,"page":"connect")";
    // A count may be written as 3.0, since it is whole, and may go up to 18446744073709551615, the
    // largest unsigned 64-bit value, while -1 and 2.5 are refused. "x" is handed over as a double,
    // so -2 is serialized as -2E0. Names and listed values are case-sensitive, as "Echo" and
    // "Connect" show.
    const struct {
        std::string command;
        std::string window;
        std::optional<Origin> origin;
        std::string args;
        std::string reply;
        int runs;
    } cases[] = {
        {"echo", "main", own, "{" + good + R"(,"line":"l","extra":[1]})",
         R"({"ok":true,"value":{"window":"main","text":"hi","n":3,"x":1.5E0,"line":"l","page":"connect"}})",
         1},
        {"echo", "main", own, "{" + good + R"(,"n":3.0,"x":-2,"line":null})",
         R"({"ok":true,"value":{"window":"main","text":"hi","n":3,"x":-2E0,"line":null,"page":"connect"}})",
         1},
        {"echo", "main", own, R"({"text":"hi","n":18446744073709551615,"x":0,"page":"pending"})",
         R"({"ok":true,"value":{"window":"main","text":"hi","n":18446744073709551615,"x":0E0,"line":null,"page":"pending"}})",
         1},
        {"Echo", "main", own, "{}", R"({"ok":false,"error":"unknown command \"Echo\""})", 0},
        {"echo", "other", own, "{" + good + "}",
         R"({"ok":false,"error":"command \"echo\" is not allowed for window \"other\" at tavrel://localhost"})",
         0},
        {"echo", "main", Origin{"http", "127.0.0.1", 8080}, "{" + good + "}",
         R"({"ok":false,"error":"command \"echo\" is not allowed for window \"main\" at http://127.0.0.1:8080"})",
         0},
        {"echo", "main", std::nullopt, "{" + good + "}",
         R"({"ok":false,"error":"command \"echo\" is not allowed for window \"main\" on a page without an origin"})",
         0},
        {"echo", "main", own, R"({"n":3,"x":1,"page":"connect"})",
         R"({"ok":false,"error":"command \"echo\": argument \"text\" is missing"})", 0},
        {"echo", "main", own, R"({"text":1,"n":3,"x":1,"page":"connect"})",
         R"({"ok":false,"error":"command \"echo\": argument \"text\" must be a text"})", 0},
        {"echo", "main", own, R"({"text":"hi","n":-1,"x":1,"page":"connect"})",
         R"({"ok":false,"error":"command \"echo\": argument \"n\" must be a non-negative whole number"})",
         0},
        {"echo", "main", own, R"({"text":"hi","n":2.5,"x":1,"page":"connect"})",
         R"({"ok":false,"error":"command \"echo\": argument \"n\" must be a non-negative whole number"})",
         0},
        {"echo", "main", own, R"({"text":"hi","n":1,"x":"1","page":"connect"})",
         R"({"ok":false,"error":"command \"echo\": argument \"x\" must be a number"})", 0},
        {"echo", "main", own, "{" + good + R"(,"line":5})",
         R"({"ok":false,"error":"command \"echo\": argument \"line\" must be a text or null"})", 0},
        {"echo", "main", own, R"({"text":"hi","n":1,"x":1,"page":"Connect"})",
         R"({"ok":false,"error":"command \"echo\": argument \"page\" must be one of \"connect\", \"pending\""})",
         0},
        {"echo", "main", own, "[1]",
         R"({"ok":false,"error":"command \"echo\": the arguments must be an object"})", 0},
        {"boom", "main", own, "{}", R"({"ok":false,"error":"command \"boom\" failed"})", 0},
    };
    // A fresh Fixture for each case keeps the run counts independent.
    for (const auto& c : cases) {
        Fixture f;
        EXPECT_EQ(f.call(c.command, c.window, c.origin, c.args), c.reply) << c.args;
        EXPECT_EQ(f.runs, c.runs) << c.args;
    }
}

TEST(Commands, UnknownNamesAreAnsweredBeforeAccess) {
    Fixture f;
    // This window and the absent origin would both be refused as well, so the answer shows that
    // the name is looked up first.
    EXPECT_EQ(f.call("nope", "history", std::nullopt, "{}"),
              R"({"ok":false,"error":"unknown command \"nope\""})");
}

TEST(Commands, NamesAreUnique) {
    Fixture f;
    EXPECT_THROW(f.commands.add({"echo", {}, {}, {}, nullptr}), std::logic_error);
}

TEST(Bridge, ParsesWhatTheRelayPostsAndSaysWhatIsWrongWithTheRest) {
    auto message = bridge::parse_message(R"({"id":7,"command":"echo","args":{"a":1}})");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id, 7);
    EXPECT_EQ(message->command, "echo");
    EXPECT_EQ(boost::json::serialize(message->args), R"({"a":1})");
    // Passing the id puts it in the reply, which is how the page can match an answer to its call.
    EXPECT_EQ(bridge::reply(nullptr, message->id), R"({"id":7,"ok":true,"value":null})");

    // The error keeps a numeric id even if the command is unusable, so the call can still be
    // answered: `{"id":3}` gives 3. An id of "1" is text, not a number, and yields null.
    const struct {
        const char* text;
        const char* id;  // JSON
        const char* why;
    } malformed[] = {
        {"", "null", "is not JSON"},
        {"{\"id\":1,", "null", "is not JSON"},
        {"[]", "null", "is not an object"},
        {R"({"command":"echo"})", "null", "has no numeric id"},
        {R"({"id":"1","command":"echo"})", "null", "has no numeric id"},
        {R"({"id":3})", "3", "names no command"},
        {R"({"id":4,"command":1})", "4", "names no command"},
    };
    for (const auto& c : malformed) {
        auto parsed = bridge::parse_message(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().id, boost::json::parse(c.id)) << c.text;
        EXPECT_EQ(parsed.error().why, c.why) << c.text;
    }
}

}  // namespace
}  // namespace tavrel::webshell
