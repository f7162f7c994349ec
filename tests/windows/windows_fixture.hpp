#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/resources.hpp"
#include "util/log.hpp"
#include "webshell/shell.hpp"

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

}  // namespace tavrel::test
