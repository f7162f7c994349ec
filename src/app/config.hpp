#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

// What is compiled into the program. Nothing is read from a configuration file.
namespace tavrel::app::config {

inline constexpr std::string_view product_name = "Tavrel";
// The project's version, as the build states it once for the program and its packages.
inline constexpr std::string_view version = TAVREL_VERSION;
// Names the per-user data and log directories.
inline constexpr std::string_view identifier = "example.tavrel.desktop";
// The server when TAVREL_SERVER is unset: secure WebSocket, host only.
inline constexpr std::string_view default_server = "wss://api.tavrel.example";
// The maker's second, cloud-hosted API server; its pages may hand over the session token.
inline constexpr std::string_view cloud_server = "wss://cloud.tavrel.example";

// Where releases come from: the manifest the updater checks, and the minisign public key that
// every release is verified against (the base64 of the key file: untrusted comment and key line).
// Both empty: this Tavrel does not update itself (its package manager does).
struct ReleaseSource {
    std::string_view endpoint;
    std::string_view public_key;
};
// As the build was configured (TAVREL_RELEASE_ENDPOINT, TAVREL_RELEASE_KEY).
ReleaseSource releases();

// The program's folder in the user's data directory: the web engine's storage and the logs.
std::filesystem::path data_dir();
// "Tavrel.log" in the per-user log directory, inside the data directory.
std::filesystem::path log_file();
// The lock that keeps one program per user session: in the session's runtime directory (none
// when XDG_RUNTIME_DIR is unset or empty), and the data directory's, for when that one cannot be
// used.
std::optional<std::filesystem::path> runtime_lock_file();
std::filesystem::path data_lock_file();

}  // namespace tavrel::app::config
