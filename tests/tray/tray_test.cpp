#include "tray/tray.hpp"

#include <fstream>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "shell/display_fixture.hpp"

namespace tavrel {
namespace {

TEST(Tray, MenuShowsTheVersionAndHandsOnTheChosenItem) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto icon = std::filesystem::temp_directory_path() /
                      ("tavrel-tray-test-" + std::to_string(getpid()) + ".png");
    std::ofstream(icon) << "icon";

    const auto items = tray_menu("0.3.2");
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], (TrayItem{"version", "Tavrel 0.3.2", false}));
    EXPECT_EQ(items[6], (TrayItem{"quit", "Quit Tavrel", true}));

    std::vector<std::string> chosen;
    auto tray = Tray::build(icon, items, [&](std::string_view id) { chosen.emplace_back(id); });
    ASSERT_TRUE(tray.has_value()) << tray.error().chain();
    for (const char* id : {"history", "version", "check", "quit"}) tray->choose(id);
    EXPECT_EQ(chosen, (std::vector<std::string>{"history", "check", "quit"}));  // not the version

    std::filesystem::remove(icon);
}

TEST(Tray, WithoutItsIconThereIsNoTray) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    const auto tray = Tray::build("/nonexistent/tavrel.png", tray_menu("0.3.2"), {});
    ASSERT_FALSE(tray.has_value());
    EXPECT_EQ(tray.error().message(), "no bundled icon for the tray");
}

}  // namespace
}  // namespace tavrel
