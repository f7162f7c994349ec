#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "update/fixtures.hpp"

namespace tavrel::update {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename());
    }
    // Directory iteration has no defined order; sorting makes the comparison stable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Install, ReplacesTheProgramAndKeepsItsPermissions) {
    test::TempDir dir;
    const auto program = dir.path() / "tavrel";
    test::write_file(program, "old program");
    chmod(program.c_str(), 0750);
    ASSERT_TRUE(install_file("new program", program));
    EXPECT_EQ(test::read_file(program), "new program");
    struct stat info {};
    stat(program.c_str(), &info);
    // The mask drops the file type bits and leaves the permission, set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tavrel"});
}

TEST(Install, LeavesTheProgramAsItWasWhenItCannotBeReplaced) {
    test::TempDir dir;
    // A directory cannot be renamed over: the new file is written and then fails to move.
    const auto occupied = dir.path() / "tavrel";
    fs::create_directory(occupied);
    test::write_file(occupied / "inside", "kept");
    const auto failed = install_file("new program", occupied);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().chain(), "installing over " + occupied.string() +
                                          ": renaming the new file over " + occupied.string() +
                                          ": Is a directory");
    EXPECT_EQ(test::read_file(occupied / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tavrel"});

    const auto missing = install_file("new program", dir.path() / "gone" / "tavrel");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().cause()->message(), "reading the program's permissions");
}

}  // namespace
}  // namespace tavrel::update
