/*
 * Permits a call only when a single rule lists all three values exactly; matches spread over
 * several rules do not add up, and an empty list matches nothing.
 */
#include "webshell/access.hpp"

#include <algorithm>

namespace tavrel::webshell {

bool allows(const AccessTable& table, std::string_view command, std::string_view window,
            const Origin& origin) {
    return std::ranges::any_of(table, [&](const AccessRule& rule) {
        return std::ranges::find(rule.commands, command) != rule.commands.end() &&
               std::ranges::find(rule.windows, window) != rule.windows.end() &&
               std::ranges::find(rule.origins, origin) != rule.origins.end();
    });
}

}  // namespace tavrel::webshell
