#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace tavrel::test {

// A python3-websockets server on 127.0.0.1 that follows a script (see server.py) and reports
// what it observes, one JSON object per line. Killed when this goes.
class ScriptedServer {
  public:
    explicit ScriptedServer(const boost::json::value& script);
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer();

    int port() const { return port_; }
    // "ws://127.0.0.1:PORT" (or wss://localhost:PORT) followed by `path`.
    std::string address(std::string_view path, bool secure = false) const;
    // The next report, or nullopt if none comes within `timeout`.
    std::optional<boost::json::object> next(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Skips reports until one has `key`.
    std::optional<boost::json::object> next_with(
        std::string_view key, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void kill();

  private:
    int pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string pending_;
};

}  // namespace tavrel::test
