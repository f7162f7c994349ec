#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/error.hpp"

// HTTP(S) GET requests. TLS is checked against the system's trusted roots (or the file that
// SSL_CERT_FILE names), with SNI and the server's name checked against its certificate.
namespace tavrel::net {

struct FetchLimits {
    std::chrono::milliseconds whole;  // the whole request, redirects included
    std::chrono::milliseconds idle;   // the longest silence while waiting for the server
    std::size_t max_body;             // bytes
    int max_redirects;
};

struct FetchRequest {
    std::string url;
    // Sent to the first address's origin only, never to where a redirect leads elsewhere.
    std::vector<std::pair<std::string, std::string>> headers;
    FetchLimits limits;
};

// What kind of failure a request met, for callers that explain it to people.
enum class FetchFailure {
    Request,      // the address or the headers cannot be sent
    NoNetwork,    // no route to the network, or no name service
    Unreachable,  // the name is unknown, or nothing answers at the address
    Tls,          // the server's certificate or its TLS is not accepted
    Timeout,      // a time limit ran out
    Interrupted,  // the connection broke off
    TooLarge,     // the body is larger than max_body
    Redirect,     // a redirect that is not followed
};

struct FetchError {
    FetchFailure kind;
    Error error;
};

struct Response {
    unsigned status;
    std::string reason;        // the status's standard reason phrase; empty for unknown codes
    Result<std::string> body;  // reading the body may fail after the status has come
    FetchFailure body_failure = FetchFailure::Interrupted;  // why, when it did
    // "404 Not Found"
    std::string status_line() const;
};

// Follows redirects (never from https to http). Fails when there is no response head: an
// address that is not http(s), no connection, a TLS failure, too many redirects, a time limit.
boost::asio::awaitable<Result<Response>> fetch(FetchRequest request);
// The same, with the kind of failure beside the error.
boost::asio::awaitable<std::expected<Response, FetchError>> fetch_explained(FetchRequest request);

}  // namespace tavrel::net
