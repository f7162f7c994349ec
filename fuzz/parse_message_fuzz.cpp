// Feeds arbitrary text to parse_message and checks every decoded event against Boost.JSON's
// own DOM parser with the same depth limit.
#include <cstdint>
#include <cstdlib>

#include <boost/json/parse.hpp>

#include "link/messages.hpp"
#include "util/overloaded.hpp"

namespace {

namespace json = boost::json;

// The member as the DOM has it: absent is empty; anything but a string cannot have decoded.
std::string member(const json::object& object, std::string_view name) {
    const json::value* v = object.if_contains(name);
    if (v == nullptr) return {};
    if (!v->is_string()) std::abort();
    return std::string(v->as_string());
}

// Aborting is what libFuzzer records as a crash, and unlike assert it still works in a build with
// NDEBUG.
void expect(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

// The text is decoded twice, by parse_message and by the DOM parser, and the DOM's reading decides
// what the first result had to be. Returning 0 means the two agreed; a disagreement ends the
// process inside expect or member.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto event = tavrel::link::parse_message(text);

    json::parse_options options;
    // Boost.JSON stops at a depth of 32 by default, so without this a document nested 40 deep
    // would count as malformed here although the decoder may accept it.
    options.max_depth = 128;
    boost::system::error_code ec;
    const json::value dom = json::parse(text, ec, {}, options);
    // Malformed JSON and a top level that is not an object, such as "[1]", must both be refused
    // with this one message.
    if (ec || !dom.is_object()) {
        expect(!event && event.error().message() == "decoding server message");
        return 0;
    }
    const json::object& object = dom.as_object();
    if (!event) {
        const bool server_error = event.error().message().starts_with("server: ");
        if (server_error) {
            // An absent message reads as empty, so {"type":"error"} has to give exactly "server: "
            // with nothing after it.
            expect(event.error().message() == "server: " + member(object, "message"));
            expect(object.at("type") == "error");
        } else {
            // A well-formed object that does not decode must also carry a cause saying why.
            expect(event.error().message() == "decoding server message" &&
                   event.error().cause() != nullptr);
        }
        return 0;
    }
    // An absent type reads as empty and matches none of the names below, so an event decoded
    // without a type aborts.
    const std::string type = member(object, "type");
    using tavrel::link::Event;
    // Where a key occurs twice the DOM keeps the last one, so
    // {"type":"reply","text":"a","text":"b"} must decode to "b". Audio has no text form, so
    // getting it from here is a failure in itself.
    std::visit(tavrel::Overloaded{
                   [&](const Event::Transcript& e) {
                       expect(type == "transcript" && e.final == member(object, "final") &&
                              e.interim == member(object, "interim"));
                   },
                   [&](const Event::Reply& e) {
                       expect(type == "reply" && e.text == member(object, "text"));
                   },
                   [&](const Event::Acting& e) {
                       expect(type == "acting" && e.what == member(object, "what"));
                   },
                   [&](const Event::Insert& e) {
                       expect(type == "insert" && e.text == member(object, "text"));
                   },
                   [&](const Event::Replace& e) {
                       expect(type == "replace" && e.from == member(object, "from") &&
                              e.to == member(object, "to"));
                   },
                   [&](const Event::Needs& e) {
                       expect(type == "needs" && e.text == member(object, "text"));
                   },
                   [&](const Event::Audio&) { expect(false); },
                   [&](const Event::Endpoint&) { expect(type == "endpoint"); },
                   [&](const Event::Finished&) { expect(type == "finished"); },
               },
               event->value);
    return 0;
}
