/*
 * Creates and removes a private temporary directory, and reads and writes whole files in binary
 * mode so that their bytes pass unchanged.
 */
#include "support/files.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrel::test {

TempDir::TempDir(std::string_view stem) {
    std::string pattern =
        std::filesystem::temp_directory_path() / ("tavrel-" + std::string(stem) + "-XXXXXX");
    // mkdtemp writes the chosen letters over the X's in this very buffer, so `pattern` names the
    // directory only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& file, std::string_view contents) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
}

}  // namespace tavrel::test
