#pragma once

#include <vector>

#include "webshell/access.hpp"
#include "webshell/origin.hpp"

namespace tavrel::app {

// The origins the program's table refers to.
struct AccessOrigins {
    webshell::Origin own;                  // the program's own pages
    std::vector<webshell::Origin> remote;  // the server pages that may hand over the session token
};

// The program's pages outside its own files: the maker's two API hosts over HTTPS and the
// local server on port 8080 of the loopback interface, by name and by address.
std::vector<webshell::Origin> remote_page_origins();

// The program's table: the vesk window runs the vesk page's commands and gets events; the
// sign-in and pages windows handle the session; only "pages" answers the gate.
webshell::AccessTable command_access(const AccessOrigins& origins);

}  // namespace tavrel::app
