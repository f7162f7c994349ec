// The only translation unit with Boost.Beast in it: it costs a minute and over a gigabyte to
// compile, so everything else stays behind fetch.hpp.
#include "update/fetch.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace tavrel::update {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace urls = boost::urls;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Makes an awaited operation return its error code as the first element of a tuple instead of
// throwing, so each failure can be turned into a Result on the spot.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

using PlainStream = beast::tcp_stream;
using SecureStream = beast::ssl_stream<beast::tcp_stream>;

// Where one request goes, taken apart.
struct Target {
    bool secure = false;
    std::string host;  // for resolving, SNI and the certificate check: no brackets
    // False for an IP literal, which gets no SNI, since TLS allows only host names there.
    bool host_is_name = false;
    std::string port;
    std::string host_header;
    std::string path;  // with the query
    std::string origin;
};

// Fails for a scheme other than http or https and for an empty host. Only the path and query are
// copied into the request target, so a fragment in a redirect's address is not sent.
Result<Target> target_of(const urls::url_view& url) {
    Target t;
    if (url.scheme_id() != urls::scheme::http && url.scheme_id() != urls::scheme::https) {
        return fail(fmt::format("{} is not an http or https address", url.buffer()));
    }
    if (!url.has_authority() || url.host_address().empty()) {
        return fail(fmt::format("{} has no host", url.buffer()));
    }
    t.secure = url.scheme_id() == urls::scheme::https;
    t.host = url.host_address();
    t.host_is_name = url.host_type() == urls::host_type::name;
    t.port = url.has_port() ? std::string(url.port()) : (t.secure ? "443" : "80");
    t.host_header = url.encoded_host_and_port();
    t.path = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) t.path += "?" + std::string(url.encoded_query());
    // The port is written out even when the address leaves it to the default, so an https host
    // with ":443" and the same host without it compare as one origin.
    t.origin = fmt::format("{}://{}:{}", url.scheme(), t.host, t.port);
    return t;
}

// Drops trailing zeros: 1500 ms gives "1.5 s" and 30000 ms gives "30 s".
std::string seconds(std::chrono::milliseconds d) {
    return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0);
}

// Every wait ends at the request's deadline, or after the idle limit when that comes sooner.
class Clockwork {
  public:
    // The deadline is fixed here, and fetch builds one clock for all its hops, so redirects share
    // the whole limit and do not restart it.
    explicit Clockwork(const FetchLimits& limits)
        : limits_(limits), deadline_(Clock::now() + limits.whole) {}

    // With an idle limit of 10 s and 3 s left to the deadline this gives 3 s; past the deadline it
    // gives zero, not a negative duration.
    Clock::duration next_wait() const {
        return std::max(Clock::duration::zero(),
                        std::min<Clock::duration>(limits_.idle, deadline_ - Clock::now()));
    }

    Error error(std::string_view doing, const error_code& ec) const {
        // Over TLS a connection that ends early shows as a truncated stream.
        if (ec == http::error::partial_message || ec == ssl::error::stream_truncated) {
            return Error(std::string(doing), Error("the connection ended before the whole answer"));
        }
        if (ec != beast::error::timeout) return Error(std::string(doing), Error(ec.message()));
        // A timeout looks the same whichever limit caused it, so the time tells them apart: at or
        // past the deadline the whole limit ran out, before it the idle one did.
        if (Clock::now() >= deadline_) {
            return Error(std::string(doing),
                         Error("no complete answer within " + seconds(limits_.whole)));
        }
        return Error(std::string(doing),
                     Error("the server was silent for " + seconds(limits_.idle)));
    }

  private:
    FetchLimits limits_;
    Clock::time_point deadline_;
};

// The timeouts belong to the TCP layer: for a plain stream that is the stream itself, for a TLS
// stream the one beneath it.
template <class Stream>
PlainStream& socket_of(Stream& stream) {
    return beast::get_lowest_layer(stream);
}

// A response, with where it sends the client when it is a redirect.
struct Answer {
    Response response;
    // Empty when the answer has no Location header.
    std::string location;
};

// Makes one connection, sends one GET and reads one answer. A failure before the head is complete
// fails the exchange; a later one is stored in the response's body, so the caller still learns the
// status.
template <class Stream>
asio::awaitable<Result<Answer>> exchange(
    Stream& stream, const Target& target,
    const std::vector<std::pair<std::string, std::string>>& headers, const FetchLimits& limits,
    const Clockwork& clock) {
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolved, endpoints] =
        co_await resolver.async_resolve(target.host, target.port, as_result);
    if (resolved) co_return std::unexpected(clock.error("resolving " + target.host, resolved));

    // An expiry stays in force until it is set again, so it is renewed before each of the
    // following steps; otherwise a step would run on what the previous one left over.
    socket_of(stream).expires_after(clock.next_wait());
    auto [connected, endpoint] = co_await socket_of(stream).async_connect(endpoints, as_result);
    if (connected) {
        co_return std::unexpected(
            clock.error(fmt::format("connecting to {}:{}", target.host, target.port), connected));
    }

    if constexpr (std::is_same_v<Stream, SecureStream>) {
        if (target.host_is_name &&
            !SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) {
            co_return fail("setting the TLS server name");
        }
        // Has to be in place before the handshake. Checking the chain alone would accept a valid
        // certificate issued for some other host.
        stream.set_verify_callback(ssl::host_name_verification(target.host));
        socket_of(stream).expires_after(clock.next_wait());
        auto [shaken] = co_await stream.async_handshake(ssl::stream_base::client, as_result);
        if (shaken) co_return std::unexpected(clock.error("TLS with " + target.host, shaken));
    }

    http::request<http::empty_body> request(http::verb::get, target.path, 11);
    request.set(http::field::host, target.host_header);
    request.set(http::field::user_agent, "Tavrel");
    // set replaces a field of the same name, so a caller's header overrides the Host or User-Agent
    // above, and of two with one name the last wins.
    for (const auto& [name, value] : headers) request.set(name, value);
    socket_of(stream).expires_after(clock.next_wait());
    auto [written, sent] = co_await http::async_write(stream, request, as_result);
    if (written) co_return std::unexpected(clock.error("sending the request", written));

    // Shared by the head and body reads: reading the head may already pull in the first bytes of
    // the body, which the later reads take from here.
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Set before the first read, as Beast otherwise applies a default limit of its own.
    parser.body_limit(limits.max_body);
    socket_of(stream).expires_after(clock.next_wait());
    auto [headed, head_size] = co_await http::async_read_header(stream, buffer, parser, as_result);
    // A Content-Length above the limit is refused with the head read: the status stands.
    const auto too_large = [&] {
        return fail(fmt::format("the answer is larger than {} bytes", limits.max_body));
    };
    // With any other error there is no complete head and so no status to report.
    if (headed && headed != http::error::body_limit) {
        co_return std::unexpected(clock.error("reading the answer", headed));
    }

    const unsigned status = parser.get().result_int();
    const http::status known = http::int_to_status(status);
    // The reason comes from Beast's table for the number, not from the server's own wording, and
    // is empty for a number the table lacks. The body starts as an empty string and is filled in
    // below.
    Answer answer{
        Response{status,
                 known == http::status::unknown ? "" : std::string(http::obsolete_reason(known)),
                 std::string()},
        std::string(parser.get()[http::field::location])};
    if (headed) {
        answer.response.body = too_large();
        co_return answer;
    }
    // Reading piece by piece renews the idle wait each time, so a slow but steady answer is cut
    // off only by the deadline. An answer without a body is done at once and skips the loop.
    while (!parser.is_done()) {
        socket_of(stream).expires_after(clock.next_wait());
        auto [read, size] = co_await http::async_read_some(stream, buffer, parser, as_result);
        // Reached when the size was not announced in the head, as with a chunked body, and the
        // limit is passed while reading.
        if (read == http::error::body_limit) {
            answer.response.body = too_large();
            co_return answer;
        }
        if (read) {
            answer.response.body = std::unexpected(clock.error("reading the answer", read));
            co_return answer;
        }
    }
    answer.response.body = std::move(parser.get().body());
    co_return answer;
}

// The stream lives in this coroutine's frame while exchange works on a reference to it, and its
// connection closes when the frame ends.
asio::awaitable<Result<Answer>> exchange_with(const Target& target, const FetchRequest& request,
                                              bool first_origin, const Clockwork& clock) {
    auto executor = co_await asio::this_coro::executor;
    // Static because exchange keeps a reference to the headers while it is suspended.
    static const std::vector<std::pair<std::string, std::string>> none;
    // The caller's headers may hold credentials meant for the first origin, so a hop to another
    // scheme, host or port goes without them.
    const auto& headers = first_origin ? request.headers : none;
    if (!target.secure) {
        PlainStream stream(executor);
        co_return co_await exchange(stream, target, headers, request.limits, clock);
    }
    // A fresh context per request: the system's roots, the peer's certificate required.
    ssl::context context(ssl::context::tls_client);
    context.set_default_verify_paths();
    context.set_verify_mode(ssl::verify_peer);
    SecureStream stream(executor, context);
    co_return co_await exchange(stream, target, headers, request.limits, clock);
}

// A control character in a header value could end the header and start another.
Result<void> check_headers(const std::vector<std::pair<std::string, std::string>>& headers) {
    for (const auto& [name, value] : headers) {
        // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative
        // and count as a control character. Tab is allowed.
        const bool clean = std::ranges::none_of(
            value, [](unsigned char c) { return (c < 32 && c != '\t') || c == 127; });
        // Names the header but not its value, which may be confidential.
        if (!clean) return fail(fmt::format("the {} header holds a control character", name));
    }
    return {};
}

// Other 3xx codes, such as 304, are returned to the caller as ordinary answers. How these five
// differ over the request method does not matter, as each hop is a GET.
bool is_redirect(unsigned status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Gives "404 Not Found", or only the number when the reason is empty.
std::string Response::status_line() const {
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

// Takes the request by value so that the coroutine's frame owns it: references to its headers and
// limits stay valid across suspensions. The headers are checked before any connection is made.
asio::awaitable<Result<Response>> fetch(FetchRequest request) {
    const Clockwork clock(request.limits);
    if (auto clean = check_headers(request.headers); !clean)
        co_return std::unexpected(clean.error());
    auto first = urls::parse_absolute_uri(request.url);
    if (!first) co_return fail(fmt::format("\"{}\" is not an address", request.url));
    urls::url url(*first);
    auto start = target_of(url);
    if (!start) co_return std::unexpected(start.error());
    // Each hop is compared with this first origin, not with the one before it, so a redirect that
    // leads back here carries the caller's headers again.
    const std::string origin = start->origin;
    for (int redirects = 0;; ++redirects) {
        auto target = target_of(url);
        if (!target) co_return std::unexpected(target.error());
        auto answer = co_await exchange_with(*target, request, target->origin == origin, clock);
        if (!answer) co_return std::unexpected(answer.error());
        // A redirect status without a Location is handed back as the answer. When there is one,
        // the redirect's body is not looked at, so a failure in reading it does not stop the next
        // hop.
        if (!is_redirect(answer->response.status) || answer->location.empty()) {
            co_return std::move(answer->response);
        }
        // With a limit of 5, up to six requests are made and the sixth redirect fails; with 0 the
        // first one does.
        if (redirects == request.limits.max_redirects) {
            co_return fail(fmt::format("more than {} redirects", request.limits.max_redirects));
        }
        auto reference = urls::parse_uri_reference(answer->location);
        urls::url next;
        // A Location may be relative, so it is resolved against the current address: from the path
        // /a/x, "y" leads to /a/y and "/b" to /b. The result goes into a separate object because
        // url is the base being read.
        if (!reference || !urls::resolve(url, *reference, next)) {
            co_return fail(
                fmt::format("a redirect to \"{}\", which is not an address", answer->location));
        }
        // A step up from http to https is allowed, but once a hop has used https the later ones
        // must too.
        if (target->secure && next.scheme_id() != urls::scheme::https) {
            co_return fail(fmt::format("a redirect from https to {}", next.buffer()));
        }
        url = std::move(next);
    }
}

}  // namespace tavrel::update
