/*
 * Parses a text holding one JSON object and reports which top-level names occur twice or more,
 * which the finished object can no longer show. The parser calls Handler for each token; Handler
 * pushes it on a value stack and tracks the nesting depth. parse_object then takes the finished
 * value and the repeated names out of the handler.
 */
#include "util/json_object.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

namespace tavrel {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// Builds the value as Boost.JSON's own parser does, and notes the top level's member names.
struct Handler {
    // The parser requires these four limits of its handler; they are set to what the containers
    // can hold.
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack stack;
    // Is 1 directly inside the outermost object or array, so a name read at depth 1 belongs to the
    // top-level object.
    int depth = 0;
    std::string key;  // the top-level name being read
    std::set<std::string, std::less<>> seen, repeated;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    // Returning true lets the parse go on.
    bool on_object_begin(error_code&) { return ++depth, true; }
    bool on_object_end(std::size_t n, error_code&) {
        --depth;
        // Takes the last n name and value pairs off the stack and puts one object in their place.
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(error_code&) { return ++depth, true; }
    bool on_array_end(std::size_t n, error_code&) {
        --depth;
        stack.push_array(n);
        return true;
    }
    // A name may come in pieces, with on_key bringing only the last one. Both the stack and `key`
    // must collect the earlier pieces.
    bool on_key_part(json::string_view s, std::size_t, error_code&) {
        if (depth == 1) key.append(s.data(), s.size());
        stack.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, error_code&) {
        if (depth == 1) {
            key.append(s.data(), s.size());
            // In {"a":1,"b":2,"a":3} the second insert of "a" fails, so "a" goes into `repeated`;
            // further occurrences change nothing.
            if (!seen.insert(key).second) repeated.insert(key);
            key.clear();
        }
        stack.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, error_code&) {
        stack.push_string(s);
        return true;
    }
    // The number callbacks below bring the finished value, so its text is not needed.
    bool on_number_part(json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, error_code&) {
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, error_code&) {
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, error_code&) {
        stack.push_double(d);
        return true;
    }
    bool on_bool(bool b, error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }
};

json::parse_options options() {
    json::parse_options o;
    o.max_depth = 128;  // deep members that are ignored anyway must not fail the whole text
    return o;
}

}  // namespace

Result<ParsedObject> parse_object(std::string_view text) {
    json::basic_parser<Handler> parser(options());
    // The stack must be reset before the first token is pushed.
    parser.handler().stack.reset();
    error_code ec;
    // False says that no more input follows, so a text cut off midway is an error rather than a
    // pause.
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) return fail(ec.message());
    // write_some stops after one complete value.
    if (used != text.size()) return fail("text after the JSON value");
    // Release needs a complete value on the stack, so it comes after the error check.
    json::value value = parser.handler().stack.release();
    if (!value.is_object()) return fail("not a JSON object");
    return ParsedObject{std::move(value.as_object()), std::move(parser.handler().repeated)};
}

}  // namespace tavrel
