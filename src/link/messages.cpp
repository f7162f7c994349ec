#include "link/messages.hpp"

#include <array>
#include <bit>
#include <optional>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tavrel::link {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// The top-level members any message type defines; every other member is skipped unread.
enum Field : std::size_t { Type, Final, Interim, Text, What, From, To, Message, FieldCount };
constexpr std::array<std::string_view, FieldCount> field_names = {
    "type", "final", "interim", "text", "what", "from", "to", "message"};

struct Member {
    unsigned count = 0;
    bool string = true;  // every occurrence held a string
    std::string value;
};

// Records the top-level members of interest while Boost.JSON reads the text, so that a
// repeated member can be refused (a DOM keeps only the last one) and nothing else is built.
// Keys arrive unescaped, so "t\u0061" and "ta" are one member.
class MessageHandler {
  public:
    static constexpr std::size_t max_object_size = -1;
    static constexpr std::size_t max_array_size = -1;
    static constexpr std::size_t max_key_size = -1;
    static constexpr std::size_t max_string_size = -1;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        if (depth_ == 0) root_is_object_ = true;
        not_a_string();
        ++depth_;
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_array_begin(error_code&) {
        not_a_string();
        ++depth_;
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        --depth_;
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, error_code&) {
        if (depth_ == 1) key_.append(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, error_code&) {
        if (depth_ != 1) return true;
        key_.append(s);
        current_ = nullptr;
        for (std::size_t f = 0; f < FieldCount; ++f) {
            if (key_ == field_names[f]) current_ = &members_[f];
        }
        if (current_ != nullptr) ++current_->count;
        key_.clear();
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, error_code&) {
        if (depth_ == 1 && current_ != nullptr) current_->value.append(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, error_code&) {
        if (depth_ == 1 && current_ != nullptr) {
            current_->value.append(s);
            current_ = nullptr;
        }
        return true;
    }
    bool on_number_part(json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, error_code&) { return not_a_string(); }
    bool on_uint64(std::uint64_t, json::string_view, error_code&) { return not_a_string(); }
    bool on_double(double, json::string_view, error_code&) { return not_a_string(); }
    bool on_bool(bool, error_code&) { return not_a_string(); }
    bool on_null(error_code&) { return not_a_string(); }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }

    bool root_is_object() const { return root_is_object_; }
    Member& member(Field f) { return members_[f]; }

  private:
    // A value other than a string ends the current top-level member. Always true: the parser
    // carries on, and the checks come once the whole text is read.
    bool not_a_string() {
        if (depth_ == 1 && current_ != nullptr) {
            current_->string = false;
            current_ = nullptr;
        }
        return true;
    }

    std::size_t depth_ = 0;
    bool root_is_object_ = false;
    std::string key_;
    Member* current_ = nullptr;
    std::array<Member, FieldCount> members_;
};

enum class Kind { Transcript, Reply, Acting, Insert, Replace, Needs, Endpoint, Finished, Error };

struct Shape {
    std::string_view type;
    Kind kind;
    std::array<std::optional<Field>, 2> fields;
};

constexpr Shape shapes[] = {
    {"transcript", Kind::Transcript, {Final, Interim}},
    {"reply", Kind::Reply, {Text}},
    {"acting", Kind::Acting, {What}},
    {"insert", Kind::Insert, {Text}},
    {"replace", Kind::Replace, {From, To}},
    {"needs", Kind::Needs, {Text}},
    {"endpoint", Kind::Endpoint, {}},
    {"finished", Kind::Finished, {}},
    {"error", Kind::Error, {Message}},
};

std::unexpected<Error> undecodable(std::string reason) {
    return fail("decoding server message", Error(std::move(reason)));
}

// Deep enough for any extension a server may add to a message, shallow enough that the
// parser's recursion stays a few kilobytes of stack whatever the server sends.
constexpr std::size_t max_depth = 128;

Result<Event> to_event(MessageHandler& h) {
    if (!h.root_is_object()) return undecodable("expected a JSON object");
    const Member& type = h.member(Type);
    if (type.count == 0) return undecodable("missing field `type`");
    if (type.count > 1) return undecodable("duplicate field `type`");
    if (!type.string) return undecodable("invalid type for `type`: expected a string");

    const Shape* shape = nullptr;
    for (const Shape& s : shapes) {
        if (s.type == type.value) shape = &s;
    }
    if (shape == nullptr) {
        // The value goes to the log with the error; a long one is not worth a line.
        if (type.value.size() > 32) return undecodable("unknown message type");
        return undecodable("unknown message type \"" + type.value + "\"");
    }
    for (const auto& f : shape->fields) {
        if (!f) continue;
        const Member& m = h.member(*f);
        const std::string name(field_names[*f]);
        if (m.count > 1) return undecodable("duplicate field `" + name + "`");
        if (!m.string) return undecodable("invalid type for `" + name + "`: expected a string");
    }

    auto take = [&](Field f) { return std::move(h.member(f).value); };
    switch (shape->kind) {
        case Kind::Transcript:
            return Event{Event::Transcript{take(Final), take(Interim)}};
        case Kind::Reply:
            return Event{Event::Reply{take(Text)}};
        case Kind::Acting:
            return Event{Event::Acting{take(What)}};
        case Kind::Insert:
            return Event{Event::Insert{take(Text)}};
        case Kind::Replace:
            return Event{Event::Replace{take(From), take(To)}};
        case Kind::Needs:
            return Event{Event::Needs{take(Text)}};
        case Kind::Endpoint:
            return Event{Event::Endpoint{}};
        case Kind::Finished:
            return Event{Event::Finished{}};
        case Kind::Error:
            break;
    }
    return fail("server: " + take(Message));
}

}  // namespace

Result<Event> parse_message(std::string_view text) {
    json::parse_options options;
    options.max_depth = max_depth;
    json::basic_parser<MessageHandler> parser(options);
    error_code ec;
    // Stops after one complete value and the whitespace behind it.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = json::error::extra_data;
    if (ec) return undecodable(ec.message());
    return to_event(parser.handler());
}

Result<std::string> encode_context(const seam::Seam& context) {
    // Boost.JSON keeps insertion order and writes non-ASCII bytes as they are.
    json::object object;
    object["type"] = "context";
    object["clipboard"] = context.clipboard;
    object["app"] = context.app;
    object["title"] = context.title;
    object["field"] = context.field;
    object["style"] = context.style;
    object["gate"] = context.gate;
    std::string text = json::serialize(object);
    // The writer copies bytes unchecked; reading the text back refuses invalid UTF-8.
    error_code ec;
    json::parse(text, ec);
    if (ec) return fail("the context is not valid UTF-8", Error(ec.message()));
    return text;
}

std::span<const std::byte> little_endian_bytes(std::vector<std::int16_t>& samples) {
    if constexpr (std::endian::native == std::endian::big) {
        for (auto& s : samples) s = std::byteswap(s);
    }
    return std::as_bytes(std::span(samples));
}

}  // namespace tavrel::link
