#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "seam/record.hpp"
#include "util/edit.hpp"
#include "util/error.hpp"

// What travels on a turn's WebSocket connection, in both directions.
namespace tavrel::link {

// What the link delivers to the runtime: one per server message.
struct Event {
    struct Transcript {
        std::string final;    // newly final text, to append to what was heard
        std::string interim;  // the tentative continuation, replacing the previous one
        friend bool operator==(const Transcript&, const Transcript&) = default;
    };
    struct Reply {
        std::string text;
        friend bool operator==(const Reply&, const Reply&) = default;
    };
    struct Acting {
        std::string what;
        friend bool operator==(const Acting&, const Acting&) = default;
    };
    using Insert = edit::Insert;
    using Replace = edit::Replace;
    struct Needs {
        std::string text;
        friend bool operator==(const Needs&, const Needs&) = default;
    };
    // A binary server message, byte for byte: synthesized speech for the page.
    struct Audio {
        std::vector<std::byte> bytes;
        friend bool operator==(const Audio&, const Audio&) = default;
    };
    struct Endpoint {
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };
    struct Finished {
        friend bool operator==(const Finished&, const Finished&) = default;
    };

    std::variant<Transcript, Reply, Acting, Insert, Replace, Needs, Audio, Endpoint, Finished>
        value;

    friend bool operator==(const Event&, const Event&) = default;
};

// What the link sends, in the order it was queued.
struct Outgoing {
    // One capture block: mono 16-bit samples at 16 kHz, sent as one binary message.
    struct Audio {
        std::vector<std::int16_t> samples;
        friend bool operator==(const Audio&, const Audio&) = default;
    };
    // A JSON text, sent unchanged as one text message.
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };

    std::variant<Audio, Text> value;

    friend bool operator==(const Outgoing&, const Outgoing&) = default;
};

// Decodes one server text message. Errors: "decoding server message" with the reader's
// description as the cause, or "server: " and the message of a server `error` message.
Result<Event> parse_message(std::string_view text);

// The context message, where the user is working when the turn starts: compact JSON, members in
// the order the server expects, non-ASCII characters as UTF-8. Fails when a member is not valid
// UTF-8.
Result<std::string> encode_context(const seam::Seam& context);

// Tells the server that the user has stopped speaking.
inline constexpr std::string_view end_message = R"({"type":"end"})";

// The samples as 16-bit little-endian bytes, converted in place: no copy on little-endian
// machines. The span views `samples`.
std::span<const std::byte> little_endian_bytes(std::vector<std::int16_t>& samples);

}  // namespace tavrel::link
