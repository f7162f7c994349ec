/*
 * Gives an update run its wording and judges, from the release source and the program's file
 * permissions, whether this Tavrel can update itself. Neither function keeps state.
 */
#include "app/self_update.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace tavrel::app {

update::UpdateWords update_words() {
    return {
        .checking = "Checking for updates…",
        .failed = "The update check failed: ",
        .latest =
            [](std::string_view running) {
                return fmt::format("{} {} is the latest", config::product_name, running);
            },
        .restarting =
            [](std::string_view version) {
                return fmt::format("{} {} installed, restarting", config::product_name, version);
            },
        .ready =
            [](std::string_view version) {
                return fmt::format("{} {} is ready; it restarts when the vesk is idle",
                                   config::product_name, version);
            },
    };
}

std::optional<std::string> updates_off(const config::ReleaseSource& releases,
                                       const std::filesystem::path& program) {
    // Either one missing is enough: an endpoint without a public key also counts as no source.
    if (releases.endpoint.empty() || releases.public_key.empty()) {
        return "this build has no release source";
    }
    // An update is written beside the program and renamed over it.
    if (access(program.c_str(), W_OK) != 0 || access(program.parent_path().c_str(), W_OK) != 0) {
        // A bare file name has an empty parent path, which access() refuses, so `program` has to
        // come with its directory.
        return "the program's file cannot be replaced";
    }
    return std::nullopt;
}

}  // namespace tavrel::app
