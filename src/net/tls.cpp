#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl/error.hpp>

namespace tavrel::net {
namespace {

// OpenSSL's reason for the last failure on this thread, or `fallback` when it gave none.
Error openssl_error(const char* fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return Error(fallback);
    const boost::system::error_code ec(static_cast<int>(code),
                                       boost::asio::error::get_ssl_category());
    return Error(ec.message());
}

}  // namespace

Result<boost::asio::ssl::context> client_context() {
    namespace ssl = boost::asio::ssl;
    // Made by hand: Asio's constructor from a method throws when OpenSSL fails.
    ERR_clear_error();
    SSL_CTX* handle = SSL_CTX_new(TLS_client_method());
    if (!handle) return fail("creating a TLS context", openssl_error("out of memory"));
    ssl::context context(handle);
    SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION);
    boost::system::error_code failed;
    context.set_default_verify_paths(failed);
    if (failed) return fail("loading the trusted certificates", Error(failed.message()));
    context.set_verify_mode(ssl::verify_peer, failed);
    if (failed) return fail("requiring the server's certificate", Error(failed.message()));
    return context;
}

Result<void> prepare_tls(SSL* ssl, const Address& address) {
    ERR_clear_error();
    if (address.host_is_name && !SSL_set_tlsext_host_name(ssl, address.host.c_str())) {
        return fail("setting the TLS server name", openssl_error("refused"));
    }
    // Checked by OpenSSL during the handshake. A name only in the subject's common name does
    // not count: RFC 6125 retired that fallback.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = address.host_is_name
                        ? X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0)
                        : X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str());
    if (set != 1) return fail("setting the host to verify", openssl_error("refused"));
    return {};
}

}  // namespace tavrel::net
