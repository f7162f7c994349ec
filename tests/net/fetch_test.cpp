/*
 * Checks HTTP fetching against scripted servers: redirects, the body limit, certificate names and
 * a header too long to send. Tests set routes, run the fetch to its end, then compare the result
 * or the requests a server recorded. The fixture holds two TLS servers certified by one test
 * authority and one plain HTTP server. A refused fetch is an error in the outer result, while an
 * oversized body leaves the response in place with the error in its body.
 */
#include "net/fetch.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>

#include "update/fixtures.hpp"

namespace tavrel::net {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

class Fetch : public ::testing::Test {
  protected:
    Result<Response> get(std::string url) {
        // The limits include a body of 1024 bytes and 2 redirects; the routes and expected
        // messages below depend on both numbers.
        FetchRequest request{std::move(url), {}, {2s, 2s, 1024, 2}};
        request.headers.emplace_back("Authorization", "Bearer secret");
        return test::run(fetch(std::move(request))).value();
    }
    // Looks at the first recorded request for the path. "none" means it came without the header,
    // "not asked" that no such request came, which tells a withheld token from a server never
    // reached.
    std::string authorization_at(const test::ScriptedHttpServer& server, std::string path) {
        for (const auto& r : server.requests()) {
            if (r.at("path") == json::value(path)) {
                return r.at("authorization").is_null()
                           ? "none"
                           : std::string(r.at("authorization").as_string());
            }
        }
        return "not asked";
    }

    // Declaration order matters: the authority is built in dir, and the servers take its address,
    // so it must come before them.
    test::TempDir dir, other_dir, plain_dir;
    test::TestAuthority authority{dir.path()};
    test::ScriptedHttpServer server{dir.path(), &authority};
    test::ScriptedHttpServer other{other_dir.path(), &authority};
    test::ScriptedHttpServer plain{plain_dir.path(), nullptr};
};

json::object redirect(std::string to) {
    return {{"status", 302}, {"headers", {{"Location", to}}}};
}

TEST_F(Fetch, FollowsRedirectsAndKeepsHeadersToTheFirstOrigin) {
    // Going from /a to /b to the other server uses exactly the 2 redirects allowed. This server
    // has a /c with the same body, so only the other server's recorded request shows where the
    // fetch ended.
    server.set_routes(
        {{"/a", redirect("/b")}, {"/b", redirect(other.url("/c"))}, {"/c", {{"body", "there"}}}});
    other.set_routes({{"/c", {{"body", "there"}}}});
    const auto response = get(server.url("/a"));
    ASSERT_TRUE(response) << response.error().chain();
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->body.value(), "there");
    EXPECT_EQ(authorization_at(server, "/b"), "Bearer secret");
    // The token is for the server it was meant for, never for where a redirect leads.
    EXPECT_EQ(authorization_at(other, "/c"), "none");
}

TEST_F(Fetch, RefusesRedirectsItMustNotFollow) {
    // /loop leads back to itself, so its third redirect is the one refused.
    server.set_routes({{"/loop", redirect("/loop")},
                       {"/down", redirect(plain.url("/x"))},
                       {"/nowhere", redirect("http://[")}});
    const struct {
        std::string path, why;
    } cases[] = {
        {"/loop", "more than 2 redirects"},
        {"/down", "a redirect from https to " + plain.url("/x")},
        {"/nowhere", "a redirect to \"http://[\", which is not an address"},
    };
    for (const auto& c : cases) {
        const auto response = get(server.url(c.path));
        ASSERT_FALSE(response) << c.path;
        EXPECT_EQ(response.error().chain(), c.why);
    }
}

TEST_F(Fetch, BoundsTheBody) {
    // 1025 bytes is one over the limit and 1024 exactly on it, so the limit itself is still
    // accepted.
    server.set_routes({{"/big", {{"body", std::string(1025, 'x')}}},
                       {"/fits", {{"body", std::string(1024, 'x')}}}});
    plain.set_routes({{"/big", {{"body", std::string(1025, 'x')}, {"length", "none"}}}});
    const auto big = get(server.url("/big"));
    ASSERT_TRUE(big) << big.error().chain();
    ASSERT_FALSE(big->body);
    EXPECT_EQ(big->body.error().message(), "the answer is larger than 1024 bytes");
    // Without a Content-Length the limit holds as the body comes.
    const auto unannounced = get(plain.url("/big"));
    ASSERT_FALSE(unannounced->body);
    EXPECT_EQ(unannounced->body.error().message(), "the answer is larger than 1024 bytes");
    const auto fits = get(server.url("/fits"));
    ASSERT_TRUE(fits && fits->body);
    EXPECT_EQ(fits->body->size(), 1024u);
}

TEST_F(Fetch, RefusesACertificateThatNamesTheHostOnlyInItsCommonName) {
    const struct {
        const char* cn;
        const char* alt_names;
        bool accepted;
    } cases[] = {
        {"localhost", "", false},
        {"somebody", "DNS:localhost", true},
    };
    for (const auto& c : cases) {
        test::TempDir served;
        const auto identity = authority.issue(c.cn, c.cn, c.alt_names);
        // The server is given the address of identity, so identity must be declared before it.
        test::ScriptedHttpServer named(served.path(), &identity);
        named.set_routes({{"/x", {{"body", "x"}}}});
        const auto response = get(named.url("/x"));
        EXPECT_EQ(response.has_value(), c.accepted)
            << c.cn << ": " << (response ? "accepted" : response.error().chain());
    }
}

// Beast throws on a field this long; inside the caller's detached task that would vanish.
TEST_F(Fetch, AHeaderTooLongToSendIsAnError) {
    server.set_routes({{"/x", {{"body", "x"}}}});
    FetchRequest request{
        server.url("/x"), {{"Authorization", std::string(70000, 'a')}}, {2s, 2s, 1024, 2}};
    const auto response = test::run(fetch(std::move(request))).value();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message(), "the Authorization header is longer than 65533 bytes");
    // The header is refused before any request reaches the server.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tavrel::net
