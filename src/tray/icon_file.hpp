#pragma once

#include <filesystem>

#include "util/error.hpp"

namespace tavrel::tray {

// The tray takes its icon as a file; a program that carries the icon in its resources writes it
// out as `dir`/tavrel.png first (the folders made for the user alone, the file 0644). Fails with
// "no bundled icon for the tray" when `resource` is not among the registered resources.
Result<std::filesystem::path> icon_file(const char* resource, const std::filesystem::path& dir);

}  // namespace tavrel::tray
