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

struct Response {
    unsigned status;
    std::string reason;        // the status's standard reason phrase; empty for unknown codes
    Result<std::string> body;  // reading the body may fail after the status has come
    // "404 Not Found"
    std::string status_line() const;
};

// Follows redirects (never from https to http). Fails when there is no response head: an
// address that is not http(s), no connection, a TLS failure, too many redirects, a time limit.
boost::asio::awaitable<Result<Response>> fetch(FetchRequest request);

}  // namespace tavrel::net
