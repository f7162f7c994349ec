#include "net/tls.hpp"

namespace tavrel::net {

Result<boost::asio::ssl::context> client_context() {
    namespace ssl = boost::asio::ssl;
    ssl::context context(ssl::context::tls_client);
    boost::system::error_code loaded;
    context.set_default_verify_paths(loaded);
    if (loaded) return fail(loaded.message());
    context.set_verify_mode(ssl::verify_peer);
    return context;
}

}  // namespace tavrel::net
