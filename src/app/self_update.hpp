#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.hpp"
#include "update/update_run.hpp"

namespace tavrel::app {

// What "Check for updates" says when this Tavrel does not update itself.
inline constexpr std::string_view updated_by_package_manager =
    "This Tavrel is updated by its package manager";

// What the vesk says about an update run.
update::UpdateWords update_words();

// Why this Tavrel does not update itself, or none: a build without a release source, or a
// program file the user cannot replace (a package's, which its manager updates).
std::optional<std::string> updates_off(const config::ReleaseSource& releases,
                                       const std::filesystem::path& program);

}  // namespace tavrel::app
