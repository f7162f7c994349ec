#include "link/session.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include "net/address.hpp"
#include "net/beast_names.hpp"
#include "net/header.hpp"
#include "net/tls.hpp"

namespace tavrel::link {
namespace {

using namespace net::beast_names;
namespace urls = boost::urls;
namespace websocket = beast::websocket;

using Clock = std::chrono::steady_clock;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<ssl::stream<beast::tcp_stream>>;

// One connection, shared by the reader and the writer; both run on the session's strand.
template <class Socket>
struct Connection {
    template <class... Args>
    explicit Connection(Args&&... args) : ws(std::forward<Args>(args)...) {}
    Socket ws;
    // The writer stopped the reader because every handle of the stream is gone. Any other read
    // that ends aborted was cut off by a timeout (Beast hands its error to one pending operation
    // only), and is a failure.
    bool abandoned = false;
};

Error cause(const error_code& ec) {
    return Error(ec.message());
}

// What the opening handshake needs.
struct Request {
    net::Address address;
    std::string token;
    std::string protocols;  // the Sec-WebSocket-Protocol value: "tavrel, " and the token
};

// The scheme is checked later, when connecting: a foreign one is a connection failure.
Result<Request> build_request(std::string_view address) {
    auto url = urls::parse_uri(address);
    if (!url) return fail("building request", cause(url.error()));
    Request r{net::address_of(*url, {urls::scheme::ws, urls::scheme::wss}), "", ""};
    if (r.address.host.empty()) return fail("building request", Error("the address has no host"));
    return r;
}

// Beast would throw from inside the handshake, and the detached session would vanish.
Result<void> check_header_value(std::string_view value) {
    if (const auto fault = net::header_value_fault(value)) {
        return fail("token is not a valid header value", Error(fault->detail()));
    }
    return {};
}

// Beast accepts whatever subprotocol the server names; the server must pick one we offered.
Result<void> check_selected(const websocket::response_type& response, std::string_view token) {
    auto selected = response.find(http::field::sec_websocket_protocol);
    if (selected == response.end()) {
        return std::unexpected(Error("the server chose no subprotocol"));
    }
    if (selected->value() != "tavrel" && selected->value() != token) {
        return std::unexpected(Error("the server chose a subprotocol that was not offered"));
    }
    return {};
}

// The opening handshake, bounded as a whole: TCP and TLS by the socket's deadline, the upgrade
// by the WebSocket layer's timer with what is left of it. Resolving cannot be cut short (the
// system resolver does not stop once asked), but its time counts.
template <class Socket>
asio::awaitable<Result<void>> open_socket(Socket& ws, const Request& request,
                                          const Timeouts& timeouts) {
    const auto deadline = Clock::now() + timeouts.handshake;
    const net::Address& to = request.address;
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolved, endpoints] = co_await resolver.async_resolve(to.host, to.port, as_result);
    if (resolved) co_return std::unexpected(cause(resolved));
    auto& socket = beast::get_lowest_layer(ws);
    socket.expires_at(deadline);
    auto [connected, endpoint] = co_await socket.async_connect(endpoints, as_result);
    if (connected) co_return std::unexpected(cause(connected));
    // Without it Nagle's algorithm and delayed acknowledgements stall every message that Beast
    // writes in pieces by about 40 ms.
    error_code delay;
    socket.socket().set_option(tcp::no_delay(true), delay);
    if (delay) co_return std::unexpected(cause(delay));

    if constexpr (std::is_same_v<Socket, SecureSocket>) {
        auto& tls = ws.next_layer();
        if (auto ready = net::prepare_tls(tls, to); !ready) co_return ready;
        auto [shaken] = co_await tls.async_handshake(ssl::stream_base::client, as_result);
        if (shaken) co_return std::unexpected(cause(shaken));
    }

    // Turn the socket's own timeout off: the WebSocket layer keeps its own.
    socket.expires_never();
    ws.set_option(websocket::stream_base::timeout{
        std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero()),
        websocket::stream_base::none(), false});

    ws.set_option(websocket::stream_base::decorator([p = request.protocols](auto& req) {
        req.set(http::field::sec_websocket_protocol, p);
        req.erase(http::field::user_agent);
    }));
    websocket::response_type response;
    auto [upgraded] = co_await ws.async_handshake(response, to.host_header, to.target, as_result);
    if (upgraded) co_return std::unexpected(cause(upgraded));
    // From here the server may stay silent as long as it answers pings. A closing handshake that
    // Beast runs on its own (after a protocol error, or answering the server's close) ends at
    // the ping timer's next tick at the latest; the handshake bound covers any other.
    ws.set_option(websocket::stream_base::timeout{timeouts.handshake, timeouts.unanswered, true});
    co_return check_selected(response, request.token);
}

template <class Socket>
asio::awaitable<void> write_all(std::shared_ptr<Connection<Socket>> connection,
                                std::shared_ptr<OutgoingQueue> queue) {
    Socket* ws = &connection->ws;
    for (;;) {
        auto [ec, message] = co_await queue->channel.async_receive(as_result);
        if (ec) break;
        if (!message) {
            // Every handle is gone: nobody wants this turn's answers any more, so the reader is
            // stopped too and the connection closes. Dropping a stream ends its session.
            connection->abandoned = true;
            beast::get_lowest_layer(*ws).cancel();
            break;
        }
        error_code written;
        if (auto* text = std::get_if<Outgoing::Text>(&message->value)) {
            ws->text(true);
            std::tie(written, std::ignore) =
                co_await ws->async_write(asio::buffer(text->text), as_result);
        } else {
            auto bytes = little_endian_bytes(std::get<Outgoing::Audio>(message->value).samples);
            ws->binary(true);
            std::tie(written, std::ignore) =
                co_await ws->async_write(asio::buffer(bytes.data(), bytes.size()), as_result);
        }
        if (written) break;
    }
    queue->shut();
}

template <class Socket>
asio::awaitable<Result<void>> read_all(Connection<Socket>& connection, EventSender& events) {
    Socket& ws = connection.ws;
    beast::flat_buffer buffer;
    for (;;) {
        auto [ec, size] = co_await ws.async_read(buffer, as_result);
        // The server's close handshake is the normal end of the stream, and so is the writer
        // stopping the reader once the stream's last handle is gone.
        if (ec == websocket::error::closed ||
            (ec == asio::error::operation_aborted && connection.abandoned)) {
            co_return Result<void>{};
        }
        if (ec) co_return fail("reading server stream", cause(ec));
        const auto* data = static_cast<const char*>(buffer.data().data());
        Result<Event> item = ws.got_text() ? parse_message(std::string_view(data, size))
                                           : Event{Event::Audio{std::vector<std::byte>(
                                                 reinterpret_cast<const std::byte*>(data),
                                                 reinterpret_cast<const std::byte*>(data) + size)}};
        buffer.consume(size);
        if (!item) co_return std::unexpected(std::move(item.error()));
        const bool finished = std::holds_alternative<Event::Finished>(item->value);
        if (!co_await events.deliver(std::move(item)) || finished) co_return Result<void>{};
    }
}

template <class Socket>
asio::awaitable<Result<void>> converse(std::shared_ptr<Connection<Socket>> connection,
                                       const Request& request, const std::string& address,
                                       std::shared_ptr<OutgoingQueue> outgoing, EventSender& events,
                                       const Timeouts& timeouts) {
    auto opened = co_await open_socket(connection->ws, request, timeouts);
    if (!opened) co_return fail("connecting to " + address, std::move(opened.error()));
    co_spawn(co_await asio::this_coro::executor, write_all(connection, outgoing), asio::detached);
    auto result = co_await read_all(*connection, events);
    // Stop the writer and drop the connection at once: the link sends no close message.
    outgoing->shut();
    beast::get_lowest_layer(connection->ws).close();
    co_return result;
}

asio::awaitable<Result<void>> run(std::string address, std::string token,
                                  std::shared_ptr<OutgoingQueue> outgoing, EventSender& events,
                                  Timeouts timeouts) {
    auto request = build_request(address);
    if (!request) co_return std::unexpected(std::move(request.error()));
    request->protocols = "tavrel, " + token;
    request->token = std::move(token);
    if (auto valid = check_header_value(request->protocols); !valid) co_return valid;
    if (!request->address.accepted) {
        co_return fail("connecting to " + address, Error("the scheme is neither ws nor wss"));
    }

    auto executor = co_await asio::this_coro::executor;
    if (!request->address.secure) {
        co_return co_await converse(std::make_shared<Connection<PlainSocket>>(executor), *request,
                                    address, outgoing, events, timeouts);
    }
    auto tls = net::client_context();
    if (!tls) co_return fail("connecting to " + address, std::move(tls.error()));
    co_return co_await converse(std::make_shared<Connection<SecureSocket>>(executor, *tls),
                                *request, address, outgoing, events, timeouts);
}

asio::awaitable<void> session(std::string address, std::string token, EventSender events,
                              std::shared_ptr<OutgoingQueue> outgoing, Timeouts timeouts) {
    auto result = co_await run(std::move(address), std::move(token), outgoing, events, timeouts);
    outgoing->shut();
    if (!result) co_await events.deliver(std::unexpected(std::move(result.error())));
    co_await events.close();
}

}  // namespace

void start_session(const asio::any_io_executor& executor, std::string address, std::string token,
                   EventSender events, std::shared_ptr<OutgoingQueue> outgoing, Timeouts timeouts) {
    asio::co_spawn(asio::make_strand(executor),
                   session(std::move(address), std::move(token), std::move(events),
                           std::move(outgoing), timeouts),
                   asio::detached);
}

}  // namespace tavrel::link
