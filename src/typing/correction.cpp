/*
 * Compares two texts character by character to find where they part.
 */
#include "typing/correction.hpp"

#include "util/utf8.hpp"

namespace tavrel::typing {

Correction correction(std::string_view from, std::string_view to) {
    std::size_t from_at = 0, to_at = 0;
    while (from_at < from.size() && to_at < to.size()) {
        std::size_t from_next = from_at, to_next = to_at;
        if (utf8::next(from, from_next) != utf8::next(to, to_next)) break;
        from_at = from_next;
        to_at = to_next;
    }
    // `tail` views the caller's `to`, which must outlive it; "cat" to "car" gives 1 and "r".
    return {utf8::length(from.substr(from_at)), to.substr(to_at)};
}

}  // namespace tavrel::typing
