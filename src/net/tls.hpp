#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include "net/address.hpp"
#include "util/error.hpp"

namespace tavrel::net {

// For one connection or request: the system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR
// override them), and the peer's certificate required.
Result<boost::asio::ssl::context> client_context();

// Before the handshake on a stream made with client_context(): SNI when the host is a name, and
// the certificate must name the host in its subjectAltName.
Result<void> prepare_tls(SSL* ssl, const Address& address);

template <class TlsStream>
[[nodiscard]] Result<void> prepare_tls(TlsStream& stream, const Address& address) {
    return prepare_tls(stream.native_handle(), address);
}

}  // namespace tavrel::net
