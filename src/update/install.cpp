/*
 * Swaps a file on disk for new contents by way of a temporary sibling, so whoever opens the target
 * path gets either the old bytes or the new ones. The replace function does the work, NewFile owns
 * the descriptor and the temporary name while it runs, and install_file adds the target to the
 * error. The order is fixed: contents, mode and fsync come before the rename, and keep() only
 * after it, so that each early return still removes the temporary file.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace tavrel::update {
namespace {

// Reads errno, so it must follow the failed call directly. In replace the error is built before
// NewFile's destructor runs, so the close and unlink there cannot change the reason.
Error system_error(std::string doing) {
    return Error(std::move(doing), Error(std::strerror(errno)));
}

// A descriptor that is closed, and a file that is removed unless it was kept.
class NewFile {
  public:
    explicit NewFile(std::string pattern) : path_(std::move(pattern)) {
        // mkostemp overwrites the six X's inside path_, so path() then names the file really
        // created.
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
    }
    ~NewFile() {
        if (fd_ >= 0) close(fd_);
        // After the close, fd_ still tells that a file was created; if creation failed there is
        // nothing to unlink.
        if (!kept_ && fd_ >= 0) unlink(path_.c_str());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void keep() { kept_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// One write may take fewer bytes than offered: if it takes 4 of 10, the next pass offers the
// remaining 6. Empty contents succeed without a write.
Result<void> write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t n = write(fd, contents.data(), contents.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error("writing the new program"));
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<void> replace(std::string_view contents, const std::filesystem::path& target) {
    struct stat current {};
    if (stat(target.c_str(), &current) != 0) {
        return std::unexpected(system_error("reading the program's permissions"));
    }
    // A bare file name has an empty parent and means the current directory. The new file must be
    // in the target's directory because rename cannot cross file systems.
    const auto directory =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    NewFile file((directory / ("." + target.filename().string() + ".update-XXXXXX")).string());
    if (file.fd() < 0) return std::unexpected(system_error("creating the new program file"));
    if (auto written = write_all(file.fd(), contents); !written) return written;
    // mkostemp creates the file with mode 0600, which would leave a program that cannot be
    // executed. The mask drops the file type bits: 0100755 becomes 0755.
    if (fchmod(file.fd(), current.st_mode & 07777) != 0) {
        return std::unexpected(system_error("setting the new program's permissions"));
    }
    // Without this flush before the rename, a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (fsync(file.fd()) != 0) return std::unexpected(system_error("flushing the new program"));
    if (rename(file.path().c_str(), target.c_str()) != 0) {
        return std::unexpected(system_error("renaming the new program over the old one"));
    }
    file.keep();
    // The rename itself reaches the disk with the directory; the program is in place either way.
    if (int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

}  // namespace

Result<void> install_file(std::string_view contents, const std::filesystem::path& target) {
    auto done = replace(contents, target);
    if (!done) return fail(fmt::format("installing over {}", target.string()), done.error());
    return done;
}

}  // namespace tavrel::update
