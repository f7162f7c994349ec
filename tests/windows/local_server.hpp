#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"
#include "webshell/origin.hpp"

namespace tavrel::test {

// server/tavrel-server on a free loopback port (so not 8080, a port the program takes sign-in
// from) unless `port` says otherwise, with its state in a folder of its own, seeded with
// `state_json` when it is given.
class LocalServer {
  public:
    explicit LocalServer(const std::string& state_json = "", int port = 0);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    int port() const { return port_; }  // 0: it did not start
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string& path = "") const;
    webshell::Origin origin() const;
    std::string log() const;
    // How many sessions the state file holds: they are kept by the digests of their tokens.
    std::ptrdiff_t sessions() const;

  private:
    TempDir dir_{"local-server"};
    std::optional<Process> process_;
    int port_ = 0;
};

}  // namespace tavrel::test
