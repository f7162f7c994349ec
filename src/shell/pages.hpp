#pragma once

#include <string_view>

#include <gio/gio.h>

namespace tavrel::shell {

// The vesk page and its assets, compiled into the program, under program_pages_prefix.
GResource* program_pages();
inline constexpr std::string_view program_pages_prefix = "/tavrel/ui";

}  // namespace tavrel::shell
