#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace tavrel::update {

// Puts `contents` in place of the file at `target` in one step: written to a new file in the same
// directory, flushed to disk, given the target's permission bits and renamed over it. On any
// failure the target is left as it was and the new file is removed.
Result<void> install_file(std::string_view contents, const std::filesystem::path& target);

}  // namespace tavrel::update
