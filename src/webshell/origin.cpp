#include "webshell/origin.hpp"

#include <charconv>

#include <boost/url/parse.hpp>

#include "util/text.hpp"

namespace tavrel::webshell {
namespace {

std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    // No address can name this value itself: origin_of refuses an explicit port 0.
    return 0;
}

}  // namespace

std::string Origin::text() const {
    std::string out = scheme + "://" + host;
    if (port != default_port(scheme)) out += ":" + std::to_string(port);
    return out;
}

std::optional<Origin> origin_of(std::string_view address) {
    auto parsed = boost::urls::parse_uri(address);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
    Origin origin{lower(parsed->scheme()), lower(parsed->encoded_host()), 0};
    if (!parsed->has_port() || parsed->port().empty()) {
        origin.port = default_port(origin.scheme);
        return origin;
    }
    // The parser wraps ports beyond 65535; such an address names no origin.
    unsigned long port = 0;
    const auto text = parsed->port();
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    origin.port = static_cast<std::uint16_t>(port);
    return origin;
}

}  // namespace tavrel::webshell
