/*
 * Checks the exact JSON text of event payloads, and that the emit functions pass the right event
 * name and payload to a sink. The comparisons are on strings, so member order and escaping count
 * too.
 */
#include "runtime/events.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tavrel::runtime {
namespace {

struct Recorder : EventSink {
    std::vector<std::pair<std::string, std::string>> events;
    // The name arrives as a view, so it is copied into the record.
    void emit(std::string_view event, std::string payload) noexcept override {
        events.emplace_back(event, std::move(payload));
    }
};

TEST(Payload, LineTextIsEscapedByTheJsonRules) {
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"", R"({"text":""})"},
        {"plain", R"({"text":"plain"})"},
        {"say \"hi\"", R"({"text":"say \"hi\""})"},
        {"back\\slash /", R"({"text":"back\\slash /"})"},
        {"two\nlines\r\tend", R"({"text":"two\nlines\r\tend"})"},
        {std::string("\0\x01\x1f\b\f\x7f", 6), R"({"text":"\u0000\u0001\u001f\b\f)"
                                               "\x7f\"}"},
        {"日本 é €", R"({"text":"日本 é €"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_payload(c.text), c.json) << c.text;
}

TEST(Payload, RecordsHaveTheirMembersInOrder) {
    EXPECT_EQ(state_payload(turn::VeskState::NeedsYou), R"({"state":"needs-you"})");
    // Only the kind of mode is sent; the record's "3f2b" stays out.
    EXPECT_EQ(mode_payload(turn::Mode{turn::Mode::Record{"3f2b"}}), R"({"mode":"record"})");
    // The largest 64-bit unsigned value must keep all its digits.
    EXPECT_EQ(gen_payload(18446744073709551615u), R"({"gen":18446744073709551615})");
    // fb ff 00 encodes to "+/8A" and the lone 01 to "AQ==", which shows the standard alphabet and
    // the padding.
    const std::byte bytes[] = {std::byte{0xfb}, std::byte{0xff}, std::byte{0x00}, std::byte{0x01}};
    EXPECT_EQ(audio_payload(1, bytes), R"({"gen":1,"data":"+/8AAQ=="})");
    EXPECT_EQ(audio_payload(2, {}), R"({"gen":2,"data":""})");
}

TEST(Payload, MicSamplesAreLittleEndianBase64) {
    // The bytes are 01 00, ff ff, ff 7f and 00 80, low byte first.
    const std::int16_t samples[] = {1, -1, 32767, -32768};
    EXPECT_EQ(mic_payload(samples), R"({"data":"AQD///9/AIA="})");
    EXPECT_EQ(mic_payload({}), R"({"data":""})");
}

TEST(Emit, SendsEachEventWithItsPayload) {
    Recorder sink;
    emit_state(sink, turn::VeskState::Listening);
    // An empty line is still sent as an event.
    emit_line(sink, "");
    emit_mode(sink, turn::Mode{turn::Mode::Dictate{}});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"vesk:state", R"({"state":"listening"})"},
        {"vesk:line", R"({"text":""})"},
        {"vesk:mode", R"({"mode":"dictate"})"},
    };
    EXPECT_EQ(sink.events, expected);
}

}  // namespace
}  // namespace tavrel::runtime
