#pragma once

#include <filesystem>

#include <spdlog/spdlog.h>

#include "util/error.hpp"

// The one leveled logger: info and above, each line "[date][time][target][LEVEL] message" in UTC.
// Every module logs through program(), except the microphone, which has a target of its own.
namespace tavrel::log {

spdlog::logger& program();     // target "tavrel"
spdlog::logger& microphone();  // target "tavrel::audio"

// Sends both loggers to standard output and to `file`, which rotates at 40000 bytes.
// Call once at start-up, before other threads log.
Result<void> to_file(const std::filesystem::path& file);

}  // namespace tavrel::log
