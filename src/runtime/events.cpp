/*
 * Builds the compact JSON payloads for the pages and pairs some of them with their event names.
 * Text values are escaped by Boost.JSON, generation numbers are written as bare JSON numbers, and
 * binary data travels as Base64 text. The emit functions pass a finished payload to the sink under
 * the matching name.
 */
#include "runtime/events.hpp"

#include <bit>
#include <memory>
#include <vector>

#include <glib.h>

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

namespace tavrel::runtime {
namespace {

// `"member":` followed by a JSON string: standard escapes, non-ASCII left as UTF-8.
void append_string(std::string& out, std::string_view member, std::string_view value) {
    // Only the value is escaped. The member name is copied as it is, so it must need no escaping.
    out += '"';
    out += member;
    out += "\":";
    out += boost::json::serialize(boost::json::string_view(value.data(), value.size()));
}

std::string object(std::string_view member, std::string_view value) {
    std::string out = "{";
    append_string(out, member, value);
    return out + "}";
}

}  // namespace

std::string base64(std::span<const std::byte> bytes) {
    // GLib allocates the result and expects it back through g_free, which the pointer calls even
    // if copying into the string throws.
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), g_free);
    return text.get();
}

std::string state_payload(turn::VeskState s) {
    return object("state", turn::wire_name(s));
}

std::string mode_payload(const turn::Mode& m) {
    return object("mode", m.name());
}

std::string line_payload(std::string_view text) {
    return object("text", text);
}

std::string gen_payload(std::uint64_t gen) {
    return "{\"gen\":" + std::to_string(gen) + "}";
}

std::string audio_payload(std::uint64_t gen, std::span<const std::byte> bytes) {
    std::string out = "{\"gen\":" + std::to_string(gen) + ",";
    append_string(out, "data", base64(bytes));
    return out + "}";
}

std::string mic_payload(std::span<const std::int16_t> samples) {
    // The payload is little-endian whatever the host: a sample of 1 is the bytes 01 00, sent as
    // "AQA=". A big-endian host swaps a copy, since the samples are read-only.
    if constexpr (std::endian::native == std::endian::little) {
        return object("data", base64(std::as_bytes(samples)));
    } else {
        std::vector<std::int16_t> little(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) little[i] = std::byteswap(samples[i]);
        return object("data", base64(std::as_bytes(std::span(little))));
    }
}

void emit_state(EventSink& sink, turn::VeskState s) {
    sink.emit(event::state, state_payload(s));
}

void emit_line(EventSink& sink, std::string_view text) {
    sink.emit(event::line, line_payload(text));
}

void emit_mode(EventSink& sink, const turn::Mode& m) {
    sink.emit(event::mode, mode_payload(m));
}

}  // namespace tavrel::runtime
