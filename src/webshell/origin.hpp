#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::webshell {

// Where a page comes from: scheme, host and port, as the access rules compare them.
struct Origin {
    std::string scheme;      // lower case
    std::string host;        // lower case, as written in the address (IPv6 in brackets)
    std::uint16_t port = 0;  // the scheme's default port when the address names none; 0: none

    // "https://host", with ":port" only when it is not the scheme's default.
    std::string text() const;

    friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute address; none for addresses without a host (about:blank, data:,
// file:) or that do not parse, whose pages have no origin any rule could name.
std::optional<Origin> origin_of(std::string_view address);

}  // namespace tavrel::webshell
