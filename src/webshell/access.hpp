#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webshell/origin.hpp"

namespace tavrel::webshell {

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

}  // namespace tavrel::webshell
