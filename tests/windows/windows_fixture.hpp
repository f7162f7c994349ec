#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/commands.hpp"
#include "app/resources.hpp"
#include "app/state.hpp"
#include "util/log.hpp"
#include "webshell/shell.hpp"
#include "windows/vesk_window.hpp"

// What the tests of the program's windows share.
namespace tavrel::test {

// The program's log lines (messages only) while it lives.
class ProgramLog {
  public:
    ProgramLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
        log::program().sinks().push_back(sink_);
    }
    ~ProgramLog() { std::erase(log::program().sinks(), sink_); }
    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        for (const auto& m : sink_->last_raw())
            lines.emplace_back(m.payload.data(), m.payload.size());
        return lines;
    }
    std::size_t count(std::string_view prefix) const {
        return std::ranges::count_if(lines(), [&](const auto& l) { return l.starts_with(prefix); });
    }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// A shell serving the program's own vesk page, without commands until a test adds them.
inline std::unique_ptr<webshell::Shell> program_shell() {
    auto made = webshell::Shell::create(
        {.arguments = {"windows_test"}, .pages = app::own_pages(), .data_dir = std::nullopt});
    EXPECT_TRUE(made) << made.error().chain();
    return made ? std::move(*made) : nullptr;
}

// As start-up does it: the program's page commands on `shell` (what the page asks to open is
// recorded in `pages`, not opened), then the vesk window, opened and placed.
inline Result<webshell::Window*> open_program_vesk(webshell::Shell& shell,
                                                   runtime::EventSink& events,
                                                   const app::AppState& app,
                                                   std::vector<std::string>& pages) {
    app::add_app_commands(shell, events, app, [&pages](std::string_view page) -> Result<void> {
        pages.emplace_back(page);
        return {};
    });
    auto opened = windows::open_vesk_window(shell, "Tavrel");
    if (!opened) return opened;
    if (auto placed = windows::place_window(shell); !placed) return std::unexpected(placed.error());
    return opened;
}

}  // namespace tavrel::test
