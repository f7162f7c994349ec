// "Start at login": the entry in a private autostart folder, as the validator reads it and as
// GIO launches it.
#include "app/autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

namespace tavrel::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using settings::Variable;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// A private config folder (and no session bus for GIO to announce launches on) for one test.
class Autostart : public testing::Test {
  protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        fs::create_directories(home);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(home);
    }

    const fs::path home =
        fs::temp_directory_path() / ("tavrel-autostart-" + std::to_string(getpid()));
};

TEST_F(Autostart, TheEntryIsWrittenWholeAndRemoved) {
    EXPECT_EQ(autostart_entry(), home / "config" / "autostart" / "example.tavrel.desktop.desktop");
    EXPECT_FALSE(starts_at_login());

    ASSERT_TRUE(set_start_at_login(true, {"/opt/my apps/tavrel$1", {}}));
    EXPECT_TRUE(starts_at_login());
    const std::string entry = read(autostart_entry());
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/my apps/tavrel\\\\$1\"\n")) << entry;
    EXPECT_TRUE(entry.contains("\nTryExec=/opt/my apps/tavrel$1\n")) << entry;
    const std::string validate = "desktop-file-validate " + autostart_entry().string();
    EXPECT_EQ(std::system(validate.c_str()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart_entry().parent_path()), {}), 1);

    // Turned on again, it starts the program with the settings of the run that wrote it.
    ASSERT_TRUE(set_start_at_login(false, {"/usr/bin/tavrel", {}}));
    EXPECT_FALSE(starts_at_login());
    ASSERT_TRUE(set_start_at_login(true, {"/usr/bin/tavrel", {{"TAVREL_HOTKEY", "alt+shift+t"}}}));
    EXPECT_TRUE(
        read(autostart_entry()).contains("\nExec=env TAVREL_HOTKEY=alt+shift+t /usr/bin/tavrel\n"));
    ASSERT_TRUE(set_start_at_login(false, {"/usr/bin/tavrel", {}}));
    EXPECT_TRUE(set_start_at_login(false, {"/usr/bin/tavrel", {}}));  // already gone: nothing to do
}

// Whatever the path and the settings hold, the entry is one command that GIO runs with exactly
// that program and those settings, or it is refused and nothing is written. Once the program is
// gone, the desktop skips the entry.
TEST_F(Autostart, TheEntryRunsExactlyTheProgramWithItsSettingsOrIsRefused) {
    const std::vector<Variable> settings{
        {"TAVREL_HOTKEY", "alt+shift+t"},
        {"TAVREL_SERVER", "ws://h/100%f a%%b \"q\" 'q' $HOME `x` \\ ; # * ~ <b>"},
        {"TAVREL_EMPTY", ""},
        {"TAVREL_LINES", "one\ntwo\tthree"},
    };
    const struct {
        std::string folder;  // the program's folder, in the test's own
        std::vector<Variable> settings;
        std::optional<std::string> refused;
    } cases[] = {
        {"plain", {}, {}},
        {"my apps", {}, {}},
        {"100%f", {}, {}},
        {"a%%b", {}, {}},
        {"a%%b", settings, {}},
        {"line\nbreak", {}, {}},
        {"tab\there", {}, {}},
        {"\"quoted\" and 'quoted'", settings, {}},
        {"$HOME `pwd` \\ ; & | > < ~ * ? # ( )", {}, {}},
        {"a=b", {}, {}},
        {"caf\xc3\xa9", settings, {}},
        {"a=b", settings, "Tavrel cannot start at login: its path holds \"=\""},
        {"a=100%f", {}, "Tavrel cannot start at login: its path holds \"=\""},
        {"carriage\rreturn",
         {},
         "Tavrel cannot start at login: its path holds a control character"},
        {"bell\a", {}, "Tavrel cannot start at login: its path holds a control character"},
        {"\xff", {}, "Tavrel cannot start at login: its path holds text that is not UTF-8"},
        {"plain",
         {{"TAVREL_SERVER", "ws://h\r"}},
         "Tavrel cannot start at login: TAVREL_SERVER holds a control character"},
        {"plain",
         {{"TAVREL_\x01", "x"}},
         "Tavrel cannot start at login: a setting's name holds a control character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.folder));
        const fs::path report = home / "report";
        const fs::path program = home / c.folder / "tavrel";
        fs::create_directories(program.parent_path());
        // The program as the launch sees it: its own path, then the settings it got.
        std::ofstream(program) << "#!/bin/sh\n{ printf '%s\\0' \"$0\"; env -0 | grep -az "
                                  "'^TAVREL_' | LC_ALL=C sort -z; } > '"
                               << (home / "partial").string() << "' && mv '"
                               << (home / "partial").string() << "' '" << report.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);

        const auto written = set_start_at_login(true, {program, c.settings});
        if (c.refused) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message(), *c.refused);
            EXPECT_FALSE(starts_at_login());
            fs::remove_all(home / c.folder);
            continue;
        }
        ASSERT_TRUE(written) << written.error().chain();
        const std::string entry = autostart_entry().string();
        const std::string validate = "desktop-file-validate '" + entry + "' 2>&1";
        FILE* validator = popen(validate.c_str(), "r");
        char said[512] = {};
        const std::size_t n = fread(said, 1, sizeof said - 1, validator);
        EXPECT_EQ(pclose(validator), 0) << said;
        EXPECT_EQ(n, 0u) << said;

        g_autoptr(GDesktopAppInfo) app = g_desktop_app_info_new_from_filename(entry.c_str());
        ASSERT_NE(app, nullptr) << read(entry);
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(g_app_info_launch(G_APP_INFO(app), nullptr, nullptr, &error)) << error->message;
        for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
        std::string expected = program.string() + '\0';
        std::vector<std::string> sorted;
        for (const Variable& v : c.settings) sorted.push_back(v.name + "=" + v.value);
        std::ranges::sort(sorted);
        for (const std::string& s : sorted) expected += s + '\0';
        EXPECT_EQ(read(report), expected) << read(entry);

        fs::remove_all(home / c.folder);
        g_autoptr(GDesktopAppInfo) skipped = g_desktop_app_info_new_from_filename(entry.c_str());
        EXPECT_EQ(skipped, nullptr) << "the entry of a removed program is still launched";
        fs::remove(report);
        ASSERT_TRUE(set_start_at_login(false, {program, {}}));
    }
}

// Under a umask that lets anyone write, the entry and the folders made for it are still the
// user's alone to change: the desktop runs what the entry says at the next login.
TEST_F(Autostart, TheEntryAndItsFoldersAreTheUsersWhateverTheUmask) {
    const mode_t before = umask(0);
    const auto written = set_start_at_login(true, {"/usr/bin/tavrel", {}});
    umask(before);
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(mode_of(home / "config"), 0700u);
    EXPECT_EQ(mode_of(home / "config" / "autostart"), 0700u);
    EXPECT_EQ(mode_of(autostart_entry()), 0644u);
}

}  // namespace
}  // namespace tavrel::app
