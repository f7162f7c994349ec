#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <gio/gio.h>
#include "shell/app_scheme.hpp"
#include "shell/webshell.hpp"
extern "C" {
#include "tavrel_test_pages.h"  // generated C, without a C++ guard
}

namespace tavrel::test {

// A shell over the test's own pages (tests/shell/pages) with the given access table.
inline std::unique_ptr<shell::Shell> make_shell(shell::AccessTable access) {
    auto made = shell::Shell::create({.arguments = {"shell_test"},
                                      .pages = tavrel_test_pages_get_resource(),
                                      .pages_prefix = "/tavrel/test",
                                      .access = std::move(access),
                                      .data_dir = std::nullopt});
    EXPECT_TRUE(made) << made.error().chain();
    return made ? std::move(*made) : nullptr;
}

inline shell::WindowSettings page_window(std::string label, std::string url) {
    return {.label = std::move(label),
            .url = std::move(url),
            .title = "test",
            .width = 320,
            .height = 240};
}

}  // namespace tavrel::test
