#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

// Files and folders as the program writes them, each with the mode it asks for whatever the
// umask: under a permissive one, another user could otherwise change what the program later
// reads or what the desktop runs.
namespace tavrel::files {

// Creates `dir` and each missing folder above it with `mode`; folders already there keep theirs.
Result<void> make_directories(const std::filesystem::path& dir, std::filesystem::perms mode);

// Puts a file holding `contents`, with `mode`, in the place of `file`, whole or not at all: it is
// written beside it and renamed over it, so that no reader ever sees half of it. The folder must
// be there.
Result<void> replace_file(const std::filesystem::path& file, std::string_view contents,
                          std::filesystem::perms mode);

// Creates `file` empty with `mode` when it is missing, and gives it `mode` when it is there
// (a file an earlier run created under another umask). A symbolic link there is refused.
Result<void> prepare_file(const std::filesystem::path& file, std::filesystem::perms mode);

}  // namespace tavrel::files
