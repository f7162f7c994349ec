#pragma once

#include <filesystem>
#include <vector>

#include "app/settings.hpp"
#include "util/error.hpp"

// Starting Tavrel when the user logs in: an entry in the user's XDG autostart folder.
namespace tavrel::app {

// What the entry starts: the program, with the settings it was itself started with.
struct Launch {
    std::filesystem::path program;
    std::vector<settings::Variable> variables;
};

// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), then the program's entry.
std::filesystem::path autostart_entry();

bool starts_at_login();

// Writes the entry that starts `launch` (skipped by the desktop once the program is gone), whole
// or not at all, or removes it. A launch the entry cannot hold as one command is refused and the
// entry left as it was. The error's message is for the user; its causes are for the log.
Result<void> set_start_at_login(bool on, const Launch& launch);

}  // namespace tavrel::app
