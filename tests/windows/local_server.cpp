/*
 * Runs the server program for a test and learns about it from the files it writes in a temporary
 * folder. The constructor seeds the state, starts the process with its output going to a log and
 * polls that log for the port, on which url and origin then depend.
 */
#include "windows/local_server.hpp"

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <vector>

#include "support/display_fixture.hpp"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

}  // namespace

LocalServer::LocalServer(const std::string& state_json, int port) {
    const fs::path state = dir_.path() / "state";
    fs::create_directories(state);
    // Written before the process starts, so that the server can find it at startup.
    if (!state_json.empty()) write_file(state / "state.json", state_json);
    setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    ProcessOptions output;
    output.output_file = (dir_.path() / "server.log").string();
    process_.emplace(std::vector<std::string>{TAVREL_SERVER_PROGRAM, "--port", std::to_string(port),
                                              "--state-dir", state.string()},
                     output);
    // "tavrel-server listening on http://127.0.0.1:PORT"
    const std::string ready = "listening on http://127.0.0.1:";
    if (wait_until([&] { return log().contains(ready); }, 30s)) {
        const std::string text = log();
        // Parsing stops at the first character that is not a digit. Without the line within 30
        // seconds, port_ stays 0.
        port_ = std::atoi(text.c_str() + text.find(ready) + ready.size());
    }
}

LocalServer::~LocalServer() {
    // Ends the process before its folder is removed.
    process_.reset();
}

std::string LocalServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

webshell::Origin LocalServer::origin() const {
    return {"http", "127.0.0.1", static_cast<std::uint16_t>(port_)};
}

std::string LocalServer::log() const {
    return read_file(dir_.path() / "server.log");
}

std::ptrdiff_t LocalServer::sessions() const {
    const std::string state = read_file(dir_.path() / "state" / "state.json");
    // Matches exactly 64 lower-case hex digits between quotes, so shorter or longer strings are
    // not counted.
    const std::regex digest("\"[0-9a-f]{64}\"");
    return std::distance(std::sregex_iterator(state.begin(), state.end(), digest),
                         std::sregex_iterator());
}

}  // namespace tavrel::test
