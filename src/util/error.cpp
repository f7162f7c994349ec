/*
 * Builds, prints and compares errors linked through shared, immutable causes, so copying an Error
 * shares its chain instead of duplicating it.
 */
#include "util/error.hpp"

namespace tavrel {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, Error cause)
    : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

std::string Error::chain() const {
    std::string text = message_;
    for (const Error* e = cause(); e != nullptr; e = e->cause()) {
        text += ": ";
        text += e->message_;
    }
    return text;
}

bool operator==(const Error& a, const Error& b) {
    if (a.message_ != b.message_) return false;
    // With a cause missing on either side, the pointers are equal only when both are null.
    if (!a.cause_ || !b.cause_) return a.cause_ == b.cause_;
    return *a.cause_ == *b.cause_;
}

}  // namespace tavrel
