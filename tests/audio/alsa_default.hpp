#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::audio::test {

// For this process only, makes ALSA's `default` device the one `definition` describes (the body of
// `pcm.!default { … }`), through an ALSA_CONFIG_PATH that adds a file of ours to the system's.
// Restores the variable and removes the file when it goes.
class AlsaDefault {
  public:
    explicit AlsaDefault(std::string_view definition);
    AlsaDefault(const AlsaDefault&) = delete;
    AlsaDefault& operator=(const AlsaDefault&) = delete;
    ~AlsaDefault();

    // A device that reads raw samples from `infile` exactly as they are stored, in whichever of
    // the formats `slave` lets through (for example a `lfloat` plugin passes floats only).
    static std::string reading(const std::filesystem::path& infile, std::string_view slave);

  private:
    std::filesystem::path file_;
    std::optional<std::string> saved_;
};

}  // namespace tavrel::audio::test
