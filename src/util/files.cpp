#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavrel::files {
namespace {

namespace fs = std::filesystem;

Error system_error(std::string doing) {
    return Error(std::move(doing), Error(std::strerror(errno)));
}

mode_t bits(fs::perms mode) {
    return static_cast<mode_t>(mode & fs::perms::mask);
}

// A descriptor that is closed, and a file that is removed unless it was kept.
class NewFile {
  public:
    explicit NewFile(std::string pattern) : path_(std::move(pattern)) {
        fd_ = mkostemp(path_.data(), O_CLOEXEC);  // 0600, whatever the umask
    }
    ~NewFile() {
        if (fd_ >= 0) close(fd_);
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

Result<void> write_all(int fd, std::string_view contents, const fs::path& file) {
    while (!contents.empty()) {
        const ssize_t n = write(fd, contents.data(), contents.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(system_error("writing " + file.string()));
        contents.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

Result<void> make_directories(const fs::path& dir, fs::perms mode) {
    if (dir.empty()) return {};
    std::error_code failed;
    if (fs::is_directory(dir, failed)) return {};
    if (auto above = make_directories(dir.parent_path(), mode); !above) return above;
    // Made for the owner alone, then opened up to `mode`: no one else gets in on the way.
    if (mkdir(dir.c_str(), 0700) != 0) {
        if (errno == EEXIST && fs::is_directory(dir, failed)) return {};  // made by another
        return std::unexpected(system_error("creating " + dir.string()));
    }
    if (chmod(dir.c_str(), bits(mode)) != 0) {
        return std::unexpected(system_error("setting the mode of " + dir.string()));
    }
    return {};
}

Result<void> replace_file(const fs::path& file, std::string_view contents, fs::perms mode) {
    const fs::path directory = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    NewFile partial((directory / ("." + file.filename().string() + ".XXXXXX")).string());
    if (partial.fd() < 0) {
        return std::unexpected(system_error("creating a file beside " + file.string()));
    }
    if (auto written = write_all(partial.fd(), contents, file); !written) return written;
    if (fchmod(partial.fd(), bits(mode)) != 0) {
        return std::unexpected(system_error("setting the mode of the new " + file.string()));
    }
    if (fsync(partial.fd()) != 0)
        return std::unexpected(system_error("flushing the new " + file.string()));
    if (rename(partial.path().c_str(), file.c_str()) != 0) {
        return std::unexpected(system_error("renaming the new file over " + file.string()));
    }
    partial.keep();
    // The rename itself reaches the disk with the folder; the file is in place either way.
    if (int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return {};
}

Result<void> prepare_file(const fs::path& file, fs::perms mode) {
    // At most the owner's while it is being made; `mode` once it is ours.
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(system_error("opening " + file.string()));
    if (fchmod(fd, bits(mode)) != 0) {
        Error unset = system_error("setting the mode of " + file.string());
        close(fd);
        return std::unexpected(std::move(unset));
    }
    close(fd);
    return {};
}

}  // namespace tavrel::files
