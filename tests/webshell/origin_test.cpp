/*
 * Checks how origin_of reduces an address to scheme, host and port, and how Origin turns back into
 * text.
 */
#include "webshell/origin.hpp"

#include <gtest/gtest.h>

namespace tavrel::webshell {
namespace {

TEST(Origin, IsSchemeHostAndEffectivePort) {
    // Scheme and host are lowercased, and a missing port becomes the scheme's default, so both
    // spellings of the https address compare equal. Port 99999 is beyond the maximum of 65535, so
    // that address has no origin, and neither do about, data and file addresses.
    const struct {
        const char* address;
        std::optional<Origin> origin;
    } cases[] = {
        {"https://api.tavrel.example/signin?x=1#y", Origin{"https", "api.tavrel.example", 443}},
        {"https://api.tavrel.example:443/", Origin{"https", "api.tavrel.example", 443}},
        {"HTTP://LocalHost:8080/connect", Origin{"http", "localhost", 8080}},
        {"http://127.0.0.1:8081", Origin{"http", "127.0.0.1", 8081}},
        {"http://[::1]:8080/", Origin{"http", "[::1]", 8080}},
        {"tavrel://localhost/index.html", Origin{"tavrel", "localhost", 0}},
        {"http://127.0.0.1:99999/", std::nullopt},
        {"about:blank", std::nullopt},
        {"data:text/html,<p>", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.address), c.origin) << c.address;
}

TEST(Origin, TextShowsThePortOnlyWhenItIsNotTheDefault) {
    EXPECT_EQ(Origin("https", "a.example", 443).text(), "https://a.example");
    EXPECT_EQ(Origin("http", "127.0.0.1", 8080).text(), "http://127.0.0.1:8080");
    EXPECT_EQ(Origin("tavrel", "localhost", 0).text(), "tavrel://localhost");
}

}  // namespace
}  // namespace tavrel::webshell
