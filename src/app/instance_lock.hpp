#pragma once

#include <filesystem>
#include <optional>

#include "util/error.hpp"

namespace tavrel::app {

// One program per user session: an flock on a file, held while this lives. The kernel drops it
// with the process however that ends, so a lock left by a killed program is simply taken.
class InstanceLock {
  public:
    // The lock on `file` (created, with its folder, when missing), or nothing when another
    // process holds it.
    static Result<std::optional<InstanceLock>> take(const std::filesystem::path& file);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tavrel::app
