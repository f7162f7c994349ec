/*
 * Performs a GET over HTTP or HTTPS as a chain of exchanges, with a new connection for each
 * address visited. fetch_explained checks the headers and the address, then loops: it takes the
 * address apart, runs one exchange, and either returns the answer or resolves its Location into
 * the next address. An exchange connects, does the TLS handshake when the scheme is secure, sends
 * the request, then reads head and body. One Clockwork is shared by the exchanges, so redirects
 * use up the same deadline. A failure before the head is read ends the fetch; one in the body is
 * kept inside the Response.
 */
#include "net/fetch.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "net/address.hpp"
#include "net/beast_names.hpp"
#include "net/header.hpp"
#include "net/tls.hpp"

namespace tavrel::net {
namespace {

using namespace beast_names;
namespace urls = boost::urls;
using Clock = std::chrono::steady_clock;

template <class T>
using Fetched = std::expected<T, FetchError>;

std::unexpected<FetchError> failed(FetchFailure kind, Error error) {
    return std::unexpected(FetchError{kind, std::move(error)});
}
std::unexpected<FetchError> failed(FetchFailure kind, std::string message) {
    return failed(kind, Error(std::move(message)));
}

using PlainStream = beast::tcp_stream;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

// Where one request goes, and the origin that decides whether it gets the caller's headers.
struct Target {
    Address address;
    std::string origin;
};

Fetched<Target> target_of(const urls::url_view& url) {
    Target t{address_of(url, {urls::scheme::http, urls::scheme::https}), ""};
    if (!t.address.accepted) {
        return failed(FetchFailure::Request,
                      fmt::format("{} is not an http or https address", url.buffer()));
    }
    if (t.address.host.empty()) {
        return failed(FetchFailure::Request, fmt::format("{} has no host", url.buffer()));
    }
    // The port is the one written or the scheme's default, so an http address with port 80 spelled
    // out and one without it give the same origin.
    t.origin = fmt::format("{}://{}:{}", url.scheme(), t.address.host, t.address.port);
    return t;
}

std::string seconds(std::chrono::milliseconds d) {
    return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// Every wait ends at the request's deadline, or after the idle limit when that comes sooner.
class Clockwork {
  public:
    // The deadline is fixed here, so one Clockwork must serve a whole fetch; a new one per
    // redirect would restart the time allowed.
    explicit Clockwork(const FetchLimits& limits)
        : limits_(limits), deadline_(Clock::now() + limits.whole) {}

    // With 10 s idle and 30 s whole, a step begun 25 s in gets 5 s. Past the deadline the wait is
    // zero, not negative. Each step asks again, as the result shrinks near the deadline.
    Clock::duration next_wait() const {
        return std::max(Clock::duration::zero(),
                        std::min<Clock::duration>(limits_.idle, deadline_ - Clock::now()));
    }

    // `kind`: what the step's failure means unless the connection broke off or time ran out.
    FetchError error(std::string_view doing, const error_code& ec, FetchFailure kind) const {
        const auto as = [&](FetchFailure k, std::string why) {
            return FetchError{k, Error(std::string(doing), Error(std::move(why)))};
        };
        // Over TLS a connection that ends early shows as a truncated stream.
        if (ec == http::error::partial_message || ec == ssl::error::stream_truncated) {
            return as(FetchFailure::Interrupted, "the connection ended before the whole answer");
        }
        if (ec != beast::error::timeout) return as(kind, ec.message());
        // Beast reports the same timeout for both limits, so the clock tells which ran out.
        if (Clock::now() >= deadline_) {
            return as(FetchFailure::Timeout, "no complete answer within " + seconds(limits_.whole));
        }
        return as(FetchFailure::Timeout, "the server was silent for " + seconds(limits_.idle));
    }

  private:
    FetchLimits limits_;
    Clock::time_point deadline_;
};

// Both stream types end in a tcp_stream, whose timer also bounds the TLS layer's operations above
// it. An expiry set there stays in force until the next expires_after.
template <class Stream>
PlainStream& socket_of(Stream& stream) {
    return beast::get_lowest_layer(stream);
}

// A response, with where it sends the client when it is a redirect.
struct Answer {
    Response response;
    std::string location;
};

using Headers = std::vector<std::pair<std::string, std::string>>;
using Parser = http::response_parser<http::string_body>;

// Resolves the host and connects the stream's socket to the first of its addresses that answers.
template <class Stream>
asio::awaitable<Fetched<void>> connect_to(Stream& stream, const Address& to,
                                          const Clockwork& clock) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolved, endpoints] = co_await resolver.async_resolve(to.host, to.port, as_result);
    if (resolved) {
        // Try-again is the resolver's temporary failure, when no name service gave an answer;
        // other errors, such as an unknown name, count against the host.
        const auto kind = resolved == asio::error::host_not_found_try_again
                              ? FetchFailure::NoNetwork
                              : FetchFailure::Unreachable;
        co_return std::unexpected(clock.error("resolving " + to.host, resolved, kind));
    }

    // One expiry covers the attempts on all the endpoints together: with a wait of 10 s, three
    // addresses share those 10 s.
    socket_of(stream).expires_after(clock.next_wait());
    auto [connected, endpoint] = co_await socket_of(stream).async_connect(endpoints, as_result);
    if (connected) {
        const auto kind = connected == asio::error::network_unreachable ? FetchFailure::NoNetwork
                                                                        : FetchFailure::Unreachable;
        co_return std::unexpected(
            clock.error(fmt::format("connecting to {}:{}", to.host, to.port), connected, kind));
    }
    co_return Fetched<void>();
}

asio::awaitable<Fetched<void>> handshake(SecureStream& stream, const Address& to,
                                         const Clockwork& clock) {
    // Must come before the handshake, which sends the server name and checks the certificate
    // against the host set here.
    if (auto ready = prepare_tls(stream, to); !ready) {
        co_return failed(FetchFailure::Tls, ready.error());
    }
    socket_of(stream).expires_after(clock.next_wait());
    auto [shaken] = co_await stream.async_handshake(ssl::stream_base::client, as_result);
    if (shaken) {
        co_return std::unexpected(clock.error("TLS with " + to.host, shaken, FetchFailure::Tls));
    }
    co_return Fetched<void>();
}

template <class Stream>
asio::awaitable<Fetched<void>> send_request(Stream& stream, const Address& to,
                                            const Headers& headers, const Clockwork& clock) {
    // 11 is Beast's form of HTTP/1.1. The request lives in this coroutine's frame because
    // async_write needs it until the write completes.
    http::request<http::empty_body> request(http::verb::get, to.target, 11);
    request.set(http::field::host, to.host_header);
    request.set(http::field::user_agent, "Tavrel");
    // set replaces a field of the same name: a caller's User-Agent takes the place of the one
    // above, and of two equal names the last wins.
    for (const auto& [name, value] : headers) request.set(name, value);
    socket_of(stream).expires_after(clock.next_wait());
    auto [written, sent] = co_await http::async_write(stream, request, as_result);
    if (written) {
        co_return std::unexpected(
            clock.error("sending the request", written, FetchFailure::Interrupted));
    }
    co_return Fetched<void>();
}

FetchError too_large(std::size_t max_body) {
    return {FetchFailure::TooLarge,
            Error(fmt::format("the answer is larger than {} bytes", max_body))};
}

// A body that could not be read whole leaves the response's status standing.
void take_body(Response& response, Fetched<std::string> body) {
    if (body) {
        response.body = std::move(*body);
        return;
    }
    response.body = std::unexpected(std::move(body.error().error));
    response.body_failure = body.error().kind;
}

// The status and where a redirect leads. A Content-Length above the limit is refused with the
// head read: the status stands, and the refusal is its body.
template <class Stream>
asio::awaitable<Fetched<Answer>> read_head(Stream& stream, beast::flat_buffer& buffer,
                                           Parser& parser, const FetchLimits& limits,
                                           const Clockwork& clock) {
    // This one expiry spans the whole head, however many reads it takes.
    socket_of(stream).expires_after(clock.next_wait());
    auto [headed, head_size] = co_await http::async_read_header(stream, buffer, parser, as_result);
    // body_limit comes once the head is parsed, so the parser already holds the status and the
    // fields; other errors leave no answer to return.
    if (headed && headed != http::error::body_limit) {
        co_return std::unexpected(
            clock.error("reading the answer", headed, FetchFailure::Interrupted));
    }
    const unsigned status = parser.get().result_int();
    const http::status known = http::int_to_status(status);
    // The phrase comes from the code, not from the server: 404 gives "Not Found", and 799, unknown
    // to Beast, gives none. The body starts as an empty string, which counts as present and lets
    // exchange read on.
    Answer answer{
        Response{status,
                 known == http::status::unknown ? "" : std::string(http::obsolete_reason(known)),
                 std::string()},
        std::string(parser.get()[http::field::location])};
    if (headed) take_body(answer.response, std::unexpected(too_large(limits.max_body)));
    co_return answer;
}

template <class Stream>
asio::awaitable<Fetched<std::string>> read_body(Stream& stream, beast::flat_buffer& buffer,
                                                Parser& parser, const FetchLimits& limits,
                                                const Clockwork& clock) {
    while (!parser.is_done()) {
        // The wait is renewed for each read, so with an idle limit of 10 s a body that brings
        // bytes every 4 s can go on until the deadline.
        socket_of(stream).expires_after(clock.next_wait());
        auto [read, size] = co_await http::async_read_some(stream, buffer, parser, as_result);
        // A declared length over the limit was refused with the head; this catches bodies that
        // declare none, as their bytes arrive.
        if (read == http::error::body_limit) co_return std::unexpected(too_large(limits.max_body));
        if (read) {
            co_return std::unexpected(
                clock.error("reading the answer", read, FetchFailure::Interrupted));
        }
    }
    co_return std::move(parser.get().body());
}

// One request and its answer on a stream of its own.
template <class Stream>
asio::awaitable<Fetched<Answer>> exchange(Stream& stream, const Address& to, const Headers& headers,
                                          const FetchLimits& limits, const Clockwork& clock) {
    if (auto connected = co_await connect_to(stream, to, clock); !connected) {
        co_return std::unexpected(std::move(connected.error()));
    }
    // Decided at compile time, because handshake takes no PlainStream and the call would not
    // compile for one.
    if constexpr (std::is_same_v<Stream, SecureStream>) {
        if (auto secured = co_await handshake(stream, to, clock); !secured) {
            co_return std::unexpected(std::move(secured.error()));
        }
    }
    if (auto sent = co_await send_request(stream, to, headers, clock); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    // Reading the head may pull in the start of the body, so read_body must go on with the same
    // buffer and parser.
    beast::flat_buffer buffer;
    Parser parser;
    // Must be set before the head is read, where the declared length is checked; Beast's own
    // default would apply otherwise.
    parser.body_limit(limits.max_body);
    auto answer = co_await read_head(stream, buffer, parser, limits, clock);
    // The body follows unless the head already refused it.
    if (answer && answer->response.body) {
        // A failed body still leaves an answer, so a redirect is followed even when its body could
        // not be read.
        take_body(answer->response, co_await read_body(stream, buffer, parser, limits, clock));
    }
    co_return answer;
}

asio::awaitable<Fetched<Answer>> exchange_with(const Target& target, const FetchRequest& request,
                                               bool first_origin, const Clockwork& clock) {
    auto executor = co_await asio::this_coro::executor;
    static const Headers none;
    const auto& headers = first_origin ? request.headers : none;
    if (!target.address.secure) {
        PlainStream stream(executor);
        co_return co_await exchange(stream, target.address, headers, request.limits, clock);
    }
    // A fresh context per request.
    auto context = client_context();
    if (!context) co_return failed(FetchFailure::Tls, context.error());
    SecureStream stream(executor, *context);
    co_return co_await exchange(stream, target.address, headers, request.limits, clock);
}

// Stops at the first header at fault and names it without quoting its value, which may be a
// credential.
Result<void> check_headers(const Headers& headers) {
    for (const auto& [name, value] : headers) {
        const auto fault = header_value_fault(value);
        if (!fault) continue;
        switch (fault->kind) {
            case HeaderValueFault::Kind::ControlCharacter:
                return fail(fmt::format("the {} header holds a control character", name));
            case HeaderValueFault::Kind::TooLong:
                return fail(fmt::format("the {} header is longer than {} bytes", name,
                                        longest_header_value));
        }
    }
    return {};
}

bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string Response::status_line() const {
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

asio::awaitable<Result<Response>> fetch(FetchRequest request) {
    auto response = co_await fetch_explained(std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error().error));
    co_return std::move(*response);
}

asio::awaitable<Fetched<Response>> fetch_explained(FetchRequest request) {
    const Clockwork clock(request.limits);
    if (auto clean = check_headers(request.headers); !clean) {
        co_return failed(FetchFailure::Request, clean.error());
    }
    // This grammar needs a scheme and allows no fragment, so a relative path or an address ending
    // in "#top" fails here.
    auto first = urls::parse_absolute_uri(request.url);
    if (!first) {
        co_return failed(FetchFailure::Request,
                         fmt::format("\"{}\" is not an address", request.url));
    }
    // An owning copy: the parsed view points into request.url, while the loop replaces url with
    // each redirect.
    urls::url url(*first);
    auto start = target_of(url);
    if (!start) co_return std::unexpected(start.error());
    // Compared against on each pass: the caller's headers are left out on another origin, even
    // another port of the same host, and sent again if a later redirect returns to this one.
    const std::string origin = start->origin;
    for (int redirects = 0;; ++redirects) {
        auto target = target_of(url);
        if (!target) co_return std::unexpected(target.error());
        auto answer = co_await exchange_with(*target, request, target->origin == origin, clock);
        if (!answer) co_return std::unexpected(answer.error());
        // A redirect status without a Location has nowhere to lead and is returned like a final
        // answer.
        if (!is_redirect(answer->response.status) || answer->location.empty()) {
            co_return std::move(answer->response);
        }
        // Tested only after an answer proves to be one more redirect: a limit of 3 allows four
        // exchanges, and 0 fails on the first redirect.
        if (redirects == request.limits.max_redirects) {
            co_return failed(FetchFailure::Redirect,
                             fmt::format("more than {} redirects", request.limits.max_redirects));
        }
        // Location may be relative: from /a/b, "c" leads to /a/c. The result goes to next, as url
        // is still the base being read.
        auto reference = urls::parse_uri_reference(answer->location);
        urls::url next;
        if (!reference || !urls::resolve(url, *reference, next)) {
            co_return failed(
                FetchFailure::Redirect,
                fmt::format("a redirect to \"{}\", which is not an address", answer->location));
        }
        // From https, only https is followed. From http, a scheme other than the two passes here
        // and fails in target_of on the next pass, as kind Request.
        if (target->address.secure && next.scheme_id() != urls::scheme::https) {
            co_return failed(FetchFailure::Redirect,
                             fmt::format("a redirect from https to {}", next.buffer()));
        }
        url = std::move(next);
    }
}

}  // namespace tavrel::net
