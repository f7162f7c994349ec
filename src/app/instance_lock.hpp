#pragma once

#include <filesystem>
#include <optional>

#include "util/error.hpp"

namespace tavrel::app {

// One program per user session: an flock on a file, held while this lives. The kernel drops it
// with the process however that ends, so a lock left by a killed program is simply taken.
class InstanceLock {
  public:
    // The session's lock: the runtime folder's (XDG_RUNTIME_DIR), or the data folder's whenever
    // that one cannot be used (the log says why). Nothing when another process holds it.
    static Result<std::optional<InstanceLock>> take_for_session();

    // The lock on `file`, a regular file of this user's, made when missing, and its folder too
    // (mode 0700). A symlink is never followed.
    static Result<std::optional<InstanceLock>> take(const std::filesystem::path& file);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tavrel::app
