#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>

#include "util/log.hpp"

namespace tavrel::test {

// The program's log lines ("[level] message") written while this lives. Main thread only.
class LogLines {
  public:
    LogLines() : sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(text_)) {
        sink_->set_pattern("[%l] %v");
        log::program().sinks().push_back(sink_);
    }
    ~LogLines() { std::erase(log::program().sinks(), sink_); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Every line written so far.
    std::string text() const { return text_.str(); }

    // The lines that contain `part`, in order.
    std::vector<std::string> with(std::string_view part) const {
        std::vector<std::string> found;
        std::istringstream in(text_.str());
        for (std::string line; std::getline(in, line);) {
            if (line.find(part) != std::string::npos) found.push_back(line);
        }
        return found;
    }

  private:
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

}  // namespace tavrel::test
