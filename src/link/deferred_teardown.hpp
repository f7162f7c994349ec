#pragma once

#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

// Included by the session alone: it pulls in Beast.
namespace tavrel::link {

// A layer between a WebSocket stream and its socket. When Beast closes on its own (after the
// server broke the protocol, or answering the server's close), it sends its close frame and then
// waits, inside the read that met the cause, for the server to end the connection; the read
// reports nothing until then, up to the close's timeout. Under this layer that teardown only
// marks the layer and returns at once, so that the read ends with its result; the owner then
// finishes the teardown on `next_layer()` itself, in the background.
template <class Next>
class DeferredTeardown {
  public:
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit DeferredTeardown(Args&&... args) : next_(std::forward<Args>(args)...) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return next_.async_write_some(buffers, std::forward<Token>(token));
    }

    // Whether Beast has begun closing: its teardown is left to the owner.
    bool teardown_deferred() const { return deferred_; }

    // Found by Beast's unqualified call for this layer.
    template <class Handler>
    friend void async_teardown(boost::beast::role_type, DeferredTeardown& layer,
                               Handler&& handler) {
        layer.deferred_ = true;
        boost::asio::post(layer.get_executor(),
                          boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                           boost::system::error_code{}));
    }

  private:
    Next next_;
    bool deferred_ = false;
};

}  // namespace tavrel::link
