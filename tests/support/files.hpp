#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Files for the tests: a private directory and whole-file reads and writes.
namespace tavrel::test {

// A fresh directory of its own (tavrel-STEM-XXXXXX in the temporary directory), removed with
// everything in it when it goes.
class TempDir {
  public:
    explicit TempDir(std::string_view stem = "test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The whole file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view contents);

}  // namespace tavrel::test
