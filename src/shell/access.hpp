#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/origin.hpp"

namespace tavrel::shell {

// Which windows, showing pages of which origins, may call which commands. A call is allowed
// when one rule names the command, the window and the page's origin.
struct AccessRule {
    std::vector<std::string> commands;
    std::vector<std::string> windows;
    std::vector<Origin> origins;
};
using AccessTable = std::vector<AccessRule>;

bool allows(const AccessTable& table, std::string_view command, std::string_view window,
            const Origin& origin);

// The shell's own command behind `window.tavrel.listen`: a window that may call it gets events.
inline constexpr std::string_view listen_command = "listen";

// The origins the program's table refers to.
struct AccessOrigins {
    Origin own;                  // the program's own pages
    std::vector<Origin> remote;  // the server pages that may hand over the session token
};

// The program's pages outside its own files: the maker's two API hosts over HTTPS and the
// local server on port 8080 of the loopback interface, by name and by address.
std::vector<Origin> remote_page_origins();

// The program's table: the vesk window runs the vesk page's commands and gets events; the
// sign-in and pages windows handle the session; only "pages" answers the gate.
AccessTable command_access(const AccessOrigins& origins);

}  // namespace tavrel::shell
