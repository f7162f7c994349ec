#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tavrel::app {

Result<std::optional<InstanceLock>> InstanceLock::take(const std::filesystem::path& file) {
    std::error_code made;
    std::filesystem::create_directories(file.parent_path(), made);
    // Close-on-exec: a child that inherited it would keep the lock after we are gone, and a
    // restart that replaces the program must find it free.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("opening the lock " + file.string(), Error(std::strerror(errno)));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failed = errno;
        close(fd);
        if (failed == EWOULDBLOCK) return std::nullopt;
        return fail("locking " + file.string(), Error(std::strerror(failed)));
    }
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

}  // namespace tavrel::app
