#include "update/install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "util/files.hpp"

namespace tavrel::update {

Result<void> install_file(std::string_view contents, const std::filesystem::path& target) {
    struct stat current {};
    Result<void> done =
        stat(target.c_str(), &current) != 0
            ? fail("reading the program's permissions", Error(std::strerror(errno)))
            : files::replace_file(target, contents,
                                  static_cast<std::filesystem::perms>(current.st_mode & 07777));
    if (!done) return fail(fmt::format("installing over {}", target.string()), done.error());
    return done;
}

}  // namespace tavrel::update
