/*
 * Swaps ALSA's default device by writing a definition to a uniquely named file and listing that
 * file after the system's. The variable belongs to the whole process, so overlapping objects must
 * go in reverse order of construction, or an earlier setting comes back too late.
 */
#include "audio/alsa_default.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include <fmt/format.h>

namespace tavrel::audio::test {
namespace {

std::filesystem::path unique_path(std::string_view stem) {
    static std::atomic<int> count = 0;
    // A new name each time: ALSA reloads its configuration only when the list of files changes.
    return std::filesystem::temp_directory_path() /
           fmt::format("tavrel-audio-{}-{}-{}", stem, getpid(), count++);
}

}  // namespace

AlsaDefault::AlsaDefault(std::string_view definition) : file_(unique_path("alsa") += ".conf") {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // variable names it.
    std::ofstream(file_) << "pcm.!default {\n" << definition << "\n}\n";
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) saved_ = old;
    setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + file_.string()).c_str(), 1);
}

AlsaDefault::~AlsaDefault() {
    if (saved_) {
        setenv("ALSA_CONFIG_PATH", saved_->c_str(), 1);
    } else {
        unsetenv("ALSA_CONFIG_PATH");
    }
    std::filesystem::remove(file_);
}

std::string AlsaDefault::reading(const std::filesystem::path& infile, std::string_view slave) {
    return fmt::format(
        R"(type file
slave.pcm {{ {} }}
file "/dev/null"
infile "{}"
format "raw")",
        slave, infile.string());
}

}  // namespace tavrel::audio::test
