#include "app/self_update.hpp"

#include <unistd.h>

namespace tavrel::app {

std::optional<std::string> updates_off(const config::ReleaseSource& releases,
                                       const std::filesystem::path& program) {
    if (releases.endpoint.empty() || releases.public_key.empty()) {
        return "this build has no release source";
    }
    // An update is written beside the program and renamed over it.
    if (access(program.c_str(), W_OK) != 0 || access(program.parent_path().c_str(), W_OK) != 0) {
        return "the program's file cannot be replaced";
    }
    return std::nullopt;
}

}  // namespace tavrel::app
