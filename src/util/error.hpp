#pragma once

#include <expected>
#include <memory>
#include <string>

namespace tavrel {

// A failure as a value: an outer message for the user, with the causes that led to it.
class [[nodiscard]] Error {
  public:
    explicit Error(std::string message);
    Error(std::string message, Error cause);

    // What the user is shown.
    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }
    // What the log records: every message from the outside in, joined by ": ".
    std::string chain() const;

    friend bool operator==(const Error& a, const Error& b);

  private:
    std::string message_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}

}  // namespace tavrel
