#include "app/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "app/config.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace tavrel::app {
namespace {

Error errno_error() {
    return Error(std::strerror(errno));
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::take_for_session() {
    const std::filesystem::path data = config::data_lock_file();
    if (const auto runtime = config::runtime_lock_file()) {
        auto lock = take(*runtime);
        if (lock) return lock;
        log::program().warn("{}; using {} instead", lock.error().chain(), data.string());
    }
    return take(data);
}

Result<std::optional<InstanceLock>> InstanceLock::take(const std::filesystem::path& file) {
    // Every missing folder on the way, private to the user whatever the umask.
    if (auto made = files::make_directories(file.parent_path(), std::filesystem::perms::owner_all);
        !made) {
        return std::unexpected(made.error());
    }
    // Not through a symlink, which could make us create or lock a file elsewhere; not blocking
    // on a FIFO put there. Close-on-exec: a child that inherited it would keep the lock after we
    // are gone, and a restart that replaces the program must find it free.
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return fail("opening the lock " + file.string(), errno_error());
    // Someone else's file there could be held by them to keep this program from starting.
    struct stat about {};
    std::optional<Error> unfit;
    if (fstat(fd, &about) != 0) {
        unfit = errno_error();
    } else if (!S_ISREG(about.st_mode)) {
        unfit = Error("not a regular file");
    } else if (about.st_uid != geteuid()) {
        unfit = Error(fmt::format("it belongs to user {}", about.st_uid));
    }
    if (unfit) {
        close(fd);
        return fail("the lock " + file.string() + " cannot be used", std::move(*unfit));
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
