/*
 * Pins down the messages exchanged with the server, byte for byte where it matters. Server texts
 * go through parse_message and come out as an Event or an error; in the other direction the
 * context, the end message and the audio samples are compared with their exact encoded form. Two
 * small helpers build the expected results, so that successes and failures can stand in one table.
 */
#include "link/messages.hpp"

#include <gtest/gtest.h>

namespace tavrel::link {
namespace {

// Wraps one alternative, such as Event::Reply, in an Event and that in a successful Result, the
// type the table's failures have too.
Result<Event> event(auto e) {
    return Event{std::move(e)};
}
// Texts that cannot be decoded share this outer message, and `cause` says what was wrong. An error
// the server itself sends is no such failure: its rows expect "server: " and the server's message.
std::unexpected<Error> undecodable(std::string cause) {
    return fail("decoding server message", Error(std::move(cause)));
}

TEST(ParseMessage, FollowsTheAcceptanceRules) {
    const struct {
        std::string text;
        Result<Event> expected;
    } cases[] = {
        {R"({"type":"transcript"})", event(Event::Transcript{})},
        {R"({"type":"transcript","interim":"hel"})", event(Event::Transcript{"", "hel"})},
        {R"({"final":"a","type":"transcript","interim":"b"})", event(Event::Transcript{"a", "b"})},
        {R"({"text":"hi","type":"reply"})", event(Event::Reply{"hi"})},
        {R"({"type":"reply","text":"hi","lang":"en"})", event(Event::Reply{"hi"})},
        {" \n\t{\"type\":\"reply\",\"text\":\"hi\"} \r\n", event(Event::Reply{"hi"})},
        {R"({"type":"acting","what":"opening mail"})", event(Event::Acting{"opening mail"})},
        {R"({"type":"insert","text":"日本 \"q\" \\ \u00e9"})",
         event(Event::Insert{"日本 \"q\" \\ é"})},
        {R"({"type":"replace","from":"teh","to":"the"})", event(Event::Replace{"teh", "the"})},
        {R"({"type":"needs","text":"which one?"})", event(Event::Needs{"which one?"})},
        {R"({"type":"endpoint","at":"x"})", event(Event::Endpoint{})},
        {R"({"type":"finished","text":5,"text":null})", event(Event::Finished{})},
        {R"({"type":"error","message":"over quota"})", fail("server: over quota")},
        {R"({"type":"error"})", fail("server: ")},
        // Members the type does not define are skipped, whatever they hold.
        {R"({"type":"reply","to":5,"to":[],"x":{"text":1,"text":2},"text":"ok"})",
         event(Event::Reply{"ok"})},
        {R"({"t\u0079pe":"reply","text":"escaped key"})", event(Event::Reply{"escaped key"})},
        {R"({"type":"reply","text":null})",
         undecodable("invalid type for `text`: expected a string")},
        {R"({"type":"reply","text":5})", undecodable("invalid type for `text`: expected a string")},
        {R"({"type":"reply","text":{}})",
         undecodable("invalid type for `text`: expected a string")},
        {R"({"type":"reply","text":"a","text":"b"})", undecodable("duplicate field `text`")},
        {R"({"type":"reply","te\u0078t":"a","text":"b"})", undecodable("duplicate field `text`")},
        {R"({"type":"reply","type":"reply"})", undecodable("duplicate field `type`")},
        {R"({"type":true})", undecodable("invalid type for `type`: expected a string")},
        {R"({"type":"pause"})", undecodable("unknown message type \"pause\"")},
        {R"({"type":"Reply"})", undecodable("unknown message type \"Reply\"")},
        {R"({"kind":"reply"})", undecodable("missing field `type`")},
        {R"({"x":{"type":"reply"}})", undecodable("missing field `type`")},
        {"[]", undecodable("expected a JSON object")},
        {R"("reply")", undecodable("expected a JSON object")},
        {"", undecodable("incomplete JSON")},
        {R"({"type":"reply"} x)", undecodable("extra data")},
        {R"({"type":"reply"}{})", undecodable("extra data")},
        {R"({"type":"reply",})", undecodable("syntax error")},
        {"{\"type\":\"reply\",\"text\":\"\xc3\"}", undecodable("syntax error")},
    };
    for (const auto& c : cases) {
        auto got = parse_message(c.text);
        EXPECT_EQ(got, c.expected)
            << c.text << "\n  got: " << (got ? "an event" : got.error().chain());
    }
}

TEST(ParseMessage, NestingIsLimitedTo128Levels) {
    // The object is the first level, so depth - 1 arrays go inside it: nested(128) holds 127 and
    // is the deepest accepted. They sit in `x`, which a reply does not define, so the limit covers
    // skipped values too.
    auto nested = [](int depth) {
        return R"({"type":"reply","text":"deep","x":)" + std::string(depth - 1, '[') +
               std::string(depth - 1, ']') + "}";
    };
    EXPECT_EQ(parse_message(nested(128)), event(Event::Reply{"deep"}));
    EXPECT_EQ(parse_message(nested(129)), undecodable("too deep"));
    // Refused cleanly, without running out of stack.
    EXPECT_EQ(parse_message(nested(100000)), undecodable("too deep"));
}

// Empty fields are written out, not left out. Quotes, backslashes and control characters below
// 0x20 are escaped; "/", 0x7f and non-ASCII text go through as they are.
TEST(EncodeContext, WritesCompactJsonInTheServersOrder) {
    EXPECT_EQ(
        encode_context(seam::Seam{}),
        R"({"type":"context","clipboard":"","app":"","title":"","field":"","style":"","gate":true})");
    seam::Seam context;
    context.clipboard = "say \"hi\"\n\\ /";
    context.app = "XTerm";
    context.title = "日本 é\x01\x7f";
    EXPECT_EQ(encode_context(context),
              R"({"type":"context","clipboard":"say \"hi\"\n\\ /","app":"XTerm",)"
              "\"title\":\"日本 é\\u0001\x7f\",\"field\":\"\",\"style\":\"\",\"gate\":true}");
}

TEST(EncodeContext, RefusesTextThatIsNotUtf8) {
    // In turn: a byte UTF-8 does not use, a lead byte with nothing after it, an encoded surrogate,
    // and an overlong "/" after good text.
    for (std::string bad : {"\xff", "\xc3", "\xed\xa0\x80", "ok\xc0\xaf"}) {
        seam::Seam context;
        context.title = bad;
        auto encoded = encode_context(context);
        ASSERT_FALSE(encoded);
        EXPECT_EQ(encoded.error().message(), "the context is not valid UTF-8");
    }
}

TEST(ClientMessages, EndAndAudioAreExact) {
    EXPECT_EQ(end_message, R"({"type":"end"})");
    // A size of 15 would mean that the literal's terminating null had become part of the message.
    EXPECT_EQ(end_message.size(), 14u);
    // The low byte goes first: 1 becomes 01 00, and -2, which is 0xfffe, becomes fe ff.
    std::vector<std::int16_t> samples = {1, -2};
    auto bytes = little_endian_bytes(samples);
    const std::vector<std::byte> expected = {std::byte{0x01}, std::byte{0x00}, std::byte{0xfe},
                                             std::byte{0xff}};
    EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.end()), expected);
    std::vector<std::int16_t> none;
    EXPECT_TRUE(little_endian_bytes(none).empty());
}

}  // namespace
}  // namespace tavrel::link
