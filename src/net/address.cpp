#include "net/address.hpp"

namespace tavrel::net {

Address address_of(const boost::urls::url_view& url, Schemes schemes) {
    Address a;
    a.accepted = url.scheme_id() == schemes.plain || url.scheme_id() == schemes.secure;
    a.secure = url.scheme_id() == schemes.secure;
    if (url.has_authority()) a.host = url.host_address();
    a.host_is_name = url.host_type() == boost::urls::host_type::name;
    a.port = url.has_port() ? std::string(url.port()) : (a.secure ? "443" : "80");
    a.host_header = url.encoded_host_and_port();
    // The encoded forms keep percent escapes as they were written, so the request line stays
    // valid.
    a.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) a.target += "?" + std::string(url.encoded_query());
    return a;
}

}  // namespace tavrel::net
