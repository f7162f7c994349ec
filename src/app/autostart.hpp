#pragma once

#include <filesystem>

#include "util/error.hpp"

// Starting Tavrel when the user logs in: an entry in the user's XDG autostart folder.
namespace tavrel::app {

// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), then the program's entry.
std::filesystem::path autostart_entry();

bool starts_at_login();

// Writes the entry that starts `program`, whole or not at all, or removes it.
Result<void> set_start_at_login(bool on, const std::filesystem::path& program);

}  // namespace tavrel::app
