#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tavrel::update {

// A release version in dotted form, "0.3.2": numbers only, compared part by part, a missing part
// counting as 0 (so "0.4" and "0.4.0" are the same release).
class Version {
  public:
    static Result<Version> parse(std::string_view text);

    // The dotted form, as it was given.
    const std::string& text() const { return text_; }

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return a <=> b == 0; }

  private:
    std::vector<std::uint32_t> parts_;
    std::string text_;
};

}  // namespace tavrel::update
