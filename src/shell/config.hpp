#pragma once

#include <filesystem>
#include <string_view>

// What is compiled into the program. Nothing is read from a configuration file.
namespace tavrel::config {

inline constexpr std::string_view product_name = "Tavrel";
inline constexpr std::string_view version = "0.3.2";
// Names the per-user data and log directories.
inline constexpr std::string_view identifier = "example.tavrel.desktop";
// The server when TAVREL_SERVER is unset: secure WebSocket, host only.
inline constexpr std::string_view default_server = "wss://api.tavrel.example";
// The maker's second, cloud-hosted API server; its pages may hand over the session token.
inline constexpr std::string_view cloud_server = "wss://cloud.tavrel.example";

// "Tavrel.log" in the per-user log directory, inside the user's data directory.
std::filesystem::path log_file();

}  // namespace tavrel::config
