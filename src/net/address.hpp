#pragma once

#include <string>

#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

namespace tavrel::net {

// The two schemes a client speaks: ws and wss, or http and https.
struct Schemes {
    boost::urls::scheme plain;
    boost::urls::scheme secure;
};

// Where a connection goes, taken apart. Nothing is refused here: each client checks `accepted`
// and `host` in its own order and words its own errors.
struct Address {
    bool accepted = false;  // the scheme is one of the two
    bool secure = false;    // the scheme is the secure one
    std::string host;       // for resolving, SNI and the certificate check: no brackets; empty
                            // when the address names none
    bool host_is_name = false;
    std::string port;         // as written, or 443 for the secure scheme and 80 otherwise
    std::string host_header;  // as written, with the port if one was given
    std::string target;       // path and query, unchanged; "/" for an empty path
};

Address address_of(const boost::urls::url_view& url, Schemes schemes);

}  // namespace tavrel::net
