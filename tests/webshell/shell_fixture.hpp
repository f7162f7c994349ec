#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include "webshell/own_pages.hpp"
#include "webshell/shell.hpp"
extern "C" {
#include "tavrel_test_pages.h"  // generated C, without a C++ guard
}

namespace tavrel::test {

// The test's own pages (tests/webshell/pages), served at tavrel://localhost/.
inline webshell::OwnPages test_pages() {
    return {"tavrel", tavrel_test_pages_get_resource(), "/tavrel/test"};
}
inline webshell::Origin own_origin() {
    return test_pages().origin();
}
inline std::string own_url(std::string_view path) {
    return test_pages().url(path);
}

// A shell over the test's own pages with the given commands.
inline std::unique_ptr<webshell::Shell> make_shell(std::vector<webshell::Command> commands = {}) {
    auto made = webshell::Shell::create(
        {.arguments = {"shell_test"}, .pages = test_pages(), .data_dir = std::nullopt});
    EXPECT_TRUE(made) << made.error().chain();
    if (!made) return nullptr;
    for (auto& command : commands) (*made)->commands().add(std::move(command));
    return std::move(*made);
}

inline webshell::WindowSettings page_window(std::string label, std::string url) {
    return {.label = std::move(label),
            .url = std::move(url),
            .title = "test",
            .width = 320,
            .height = 240};
}

}  // namespace tavrel::test
