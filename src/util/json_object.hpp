#pragma once

#include <set>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "util/error.hpp"

namespace tavrel {

// A JSON text whose value is an object, with the names of its members that occur more than
// once: Boost.JSON keeps only the last of them, silently.
struct ParsedObject {
    boost::json::object object;
    std::set<std::string, std::less<>> repeated;
};

Result<ParsedObject> parse_object(std::string_view text);

}  // namespace tavrel
