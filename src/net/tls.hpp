#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>

#include "net/address.hpp"
#include "util/error.hpp"

namespace tavrel::net {

// For one connection or request: the system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR
// override them), and the peer's certificate required.
Result<boost::asio::ssl::context> client_context();

// Before the handshake on a stream made with client_context(): SNI when the host is a name, and
// the certificate must name the host. False when OpenSSL refuses the server name.
template <class TlsStream>
[[nodiscard]] bool prepare_tls(TlsStream& stream, const Address& address) {
    if (address.host_is_name &&
        !SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) {
        return false;
    }
    stream.set_verify_callback(boost::asio::ssl::host_name_verification(address.host));
    return true;
}

}  // namespace tavrel::net
