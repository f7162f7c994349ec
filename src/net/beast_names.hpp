#pragma once

// The Asio and Beast names that the units compiled with Beast share (see tavrel_net in
// src/CMakeLists.txt). It pulls in Beast: no other file includes it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>

namespace tavrel::net::beast_names {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// Awaited operations give their error as a value instead of throwing it.
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

}  // namespace tavrel::net::beast_names
