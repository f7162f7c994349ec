#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace tavrel::turn {

// How the server treats the next stream. Shared between the hotkey handler, which changes it,
// and the runtime, which reads it when it opens a stream.
struct Mode {
    struct Normal {
        friend bool operator==(const Normal&, const Normal&) = default;
    };
    struct Dictate {
        friend bool operator==(const Dictate&, const Dictate&) = default;
    };
    struct Record {
        std::string note;  // the note's identifier, a UUID v4 in canonical form
        friend bool operator==(const Record&, const Record&) = default;
    };

    std::variant<Normal, Dictate, Record> value;

    // The query the stream address ends with, e.g. "mode=chat&endpoint=1".
    std::string query() const;
    // The name the page knows: "normal", "dictate" or "record" (the note stays here).
    std::string_view name() const;
    // "Normal", "Dictate" or Record("…").
    std::string debug() const;

    friend bool operator==(const Mode&, const Mode&) = default;
};

}  // namespace tavrel::turn
