#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/value.hpp>

#include "support/files.hpp"

// Real components for the update tests: openssl, minisign and a python3 HTTPS server.
namespace tavrel::test {

// Runs a program to its end with standard input from /dev/null; throws when it fails.
void run_program(const std::vector<std::string>& argv);

// A server's certificate and its key, as files.
struct ServerIdentity {
    std::filesystem::path certificate, key;
};

// A certificate authority made for this test program, trusted by it alone (SSL_CERT_FILE), and
// a server certificate it signed for the name "localhost" only.
struct TestAuthority : ServerIdentity {
    explicit TestAuthority(const std::filesystem::path& dir);
    // Another server certificate signed by it, in `dir`: the subject's common name `cn`, and
    // `alt_names` as its subjectAltName ("DNS:localhost"), none when empty.
    ServerIdentity issue(const std::string& name, const std::string& cn,
                         const std::string& alt_names) const;

  private:
    std::filesystem::path dir_;
};

// http_server.py on 127.0.0.1, following the routes set last; TLS when given an identity (an
// authority stands for its localhost certificate).
class ScriptedHttpServer {
  public:
    ScriptedHttpServer(const std::filesystem::path& dir, const ServerIdentity* identity);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // "https://localhost:PORT" (or http://127.0.0.1:PORT) followed by `path`.
    std::string url(std::string_view path) const;
    int port() const { return port_; }
    void set_routes(const boost::json::object& routes);
    // Every request so far: {"path", "authorization"}.
    std::vector<boost::json::object> requests() const;

  private:
    std::filesystem::path routes_, requests_;
    bool secure_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A minisign key pair made with the minisign tool.
class SigningKey {
  public:
    SigningKey(const std::filesystem::path& dir, std::string name);
    // The public key as the program is configured with it: base64 of the key file.
    std::string configured() const;
    // The .minisig text for `file`; prehashed unless legacy.
    std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                     bool legacy = false) const;

  private:
    std::filesystem::path public_, secret_;
};

// A release manifest announcing `version`, its file at `url` with its .minisig text `signature`.
std::string release_manifest(std::string_view version, std::string_view url,
                             std::string_view signature);

// What the program's logger writes while this lives: "LEVEL message" lines.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;

  private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

// Runs `task` on a fresh io_context for at most `limit`; nullopt when it did not finish.
template <class T>
std::optional<T> run(boost::asio::awaitable<T> task,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    boost::asio::io_context io;
    auto result = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run_for(limit);
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// For a task with no result: whether it finished within `limit`.
bool run_void(boost::asio::awaitable<void> task,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tavrel::test
