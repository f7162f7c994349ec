#include "util/log.hpp"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tavrel {
namespace {

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// One process-wide logger, so one test owns the file: lines, levels, targets and rotation. Under
// a umask that lets anyone write, the file, its rotated copy and its folders stay the user's.
TEST(Log, WritesTheDocumentedLinesToAFileThatRotates) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tavrel-log-test-" + std::to_string(getpid())) / "nested" / "logs";
    const auto file = dir / "Tavrel.log";
    const mode_t umask_before = umask(0);
    ASSERT_TRUE(log::to_file(file).has_value());
    EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // Local time 5:45 off UTC, so a local stamp cannot pass for UTC.
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    const auto utc_minute = [] {
        const std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M", std::gmtime(&now));
        return std::string(stamp);
    };
    const std::string before = utc_minute();
    log::program().info("hello {}", 42);
    const std::string after = utc_minute();
    log::microphone().warn("capture device x");
    log::program().error("boom");
    log::program().debug("below the level");

    const std::string text = read(file);
    const std::regex line(
        R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tavrel\]\[INFO\] hello 42
\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tavrel::audio\]\[WARNING\] capture device x
\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[tavrel\]\[ERROR\] boom
)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_TRUE(text.starts_with(before) || text.starts_with(after)) << text;

    const std::string filler(100, 'x');
    for (int i = 0; i < 500; ++i) log::program().info("{}", filler);
    EXPECT_LE(std::filesystem::file_size(file), 40000u);
    EXPECT_TRUE(std::filesystem::exists(dir / "Tavrel.1.log"));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(dir / "Tavrel.1.log"), 0600u);
    umask(umask_before);

    std::filesystem::remove_all(dir.parent_path().parent_path());
}

TEST(Log, ReportsAFileThatCannotBeOpened) {
    // Directories cannot be created under /proc, so this fails even for root.
    const auto result = log::to_file("/proc/tavrel-cannot-be-here/Tavrel.log");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "opening the log file /proc/tavrel-cannot-be-here/Tavrel.log");
}

}  // namespace
}  // namespace tavrel
