#include "update/fixtures.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include <sodium.h>
#include <spdlog/sinks/base_sink.h>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "util/log.hpp"

// POSIX leaves this declaration to the program. Passing it on gives children the current
// environment, PATH included.
extern char** environ;

namespace tavrel::test {

namespace {

// Starts `argv` with standard input from /dev/null and standard output to `out` (or /dev/null).
pid_t spawn(const std::vector<std::string>& argv, int out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        // The child runs these actions in the order they are added, so the copy to standard output
        // must come before the close.
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers refer to the strings in `argv`, which stay alive until the call below returns.
    // posix_spawnp wants non-const pointers and a null at the end.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number instead of setting errno, and searches PATH for names without a
    // slash.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

}  // namespace

void run_program(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, -1);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal counts as a failure too. The message names argv[1], so callers pass at
    // least one argument.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
    }
}

TestAuthority::TestAuthority(const std::filesystem::path& dir) : dir_(dir) {
    // With -nodes the key is stored unencrypted, so openssl asks for no passphrase, which it could
    // not read from /dev/null.
    run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", dir / "ca.key", "-out",
                 dir / "ca.pem", "-days", "2", "-subj", "/CN=Tavrel test authority"});
    // Fills in the base part, so a pointer to the authority serves as its localhost identity. The
    // call signs with ca.pem and ca.key, so they must exist by now.
    static_cast<ServerIdentity&>(*this) = issue("server", "localhost", "DNS:localhost");
    // Read by OpenSSL's default verify paths, in this process only.
    setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
}

ServerIdentity TestAuthority::issue(const std::string& name, const std::string& cn,
                                    const std::string& alt_names) const {
    // The files are named after `name`, so each certificate needs its own, and "ca" would
    // overwrite the authority's key.
    const ServerIdentity made{dir_ / (name + ".pem"), dir_ / (name + ".key")};
    const auto request = dir_ / (name + ".csr"), names = dir_ / (name + ".ext");
    run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-keyout", made.key, "-out", request, "-subj", "/CN=" + cn});
    std::vector<std::string> sign{"openssl",       "x509",
                                  "-req",          "-in",
                                  request,         "-CA",
                                  dir_ / "ca.pem", "-CAkey",
                                  dir_ / "ca.key", "-CAcreateserial",
                                  "-out",          made.certificate,
                                  "-days",         "2"};
    // The names go in through an extension file at signing: "DNS:localhost" becomes the line
    // subjectAltName=DNS:localhost.
    if (!alt_names.empty()) {
        write_file(names, "subjectAltName=" + alt_names + "\n");
        sign.insert(sign.end(), {"-extfile", names});
    }
    run_program(sign);
    return made;
}

ScriptedHttpServer::ScriptedHttpServer(const std::filesystem::path& dir,
                                       const ServerIdentity* identity)
    : routes_(dir / "routes.json"), requests_(dir / "requests.jsonl"), secure_(identity) {
    // Both files exist before the server starts, so requests() gives an empty list until something
    // is recorded.
    write_file(routes_, "{}");
    write_file(requests_, "");
    // With -u python does not buffer its output, so the line with the port reaches the pipe at
    // once.
    std::vector<std::string> argv{"/usr/bin/python3", "-u", TAVREL_HTTP_SERVER, routes_, requests_};
    if (identity) {
        argv.push_back(identity->certificate);
        argv.push_back(identity->key);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = spawn(argv, fds[1]);
    // With the parent's write end closed, a server that dies early gives end of file here instead
    // of a wait for the timeout.
    close(fds[1]);
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    // The line may arrive in pieces, so reading goes on until the newline. The 10 s limit applies
    // to each wait, not to the whole loop.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
        char buffer[64];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (line.find('\n') == std::string::npos) throw std::runtime_error("the server did not start");
    port_ = std::stoi(line);
}

ScriptedHttpServer::~ScriptedHttpServer() {
    kill(pid_, SIGKILL);
    // Collects the killed child, so no zombie stays behind and the server is gone before its files
    // are.
    waitpid(pid_, nullptr, 0);
}

std::string ScriptedHttpServer::url(std::string_view path) const {
    // TLS uses the host name because the authority's own certificate is for localhost, not for an
    // address. `path` brings its own leading slash.
    return (secure_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
}

void ScriptedHttpServer::set_routes(const boost::json::object& routes) {
    // Renamed into place, so the server never reads half a file.
    const auto next = routes_.string() + ".next";
    write_file(next, boost::json::serialize(routes));
    // The new file sits in the same directory, so the rename stays on one filesystem and replaces
    // the old one in a single step.
    std::filesystem::rename(next, routes_);
}

std::vector<boost::json::object> ScriptedHttpServer::requests() const {
    std::vector<boost::json::object> out;
    std::istringstream lines(read_file(requests_));
    for (std::string line; std::getline(lines, line);) {
        // Each line holds one JSON object; anything else throws.
        out.push_back(boost::json::parse(line).as_object());
    }
    return out;
}

SigningKey::SigningKey(const std::filesystem::path& dir, std::string name)
    : public_(dir / (name + ".pub")), secret_(dir / (name + ".key")) {
    // -W makes a key without a password, so signing later needs no input either.
    run_program({"minisign", "-G", "-W", "-p", public_, "-s", secret_});
}

std::string SigningKey::configured() const {
    const std::string text = read_file(public_);
    // The length counts a terminating NUL: 3 bytes need 4 characters plus 1, and the last is
    // dropped below.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

std::string SigningKey::sign(const std::filesystem::path& file, const std::string& trusted_comment,
                             bool legacy) const {
    const auto signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s",      secret_, "-m",
                                  file,       "-x", signature, "-t",    trusted_comment};
    if (legacy) argv.push_back("-l");
    run_program(argv);
    return read_file(signature);
}

std::string release_manifest(std::string_view version, std::string_view url,
                             std::string_view signature) {
    // Serializing escapes the line breaks of the signature text, so it fits in one JSON string.
    return boost::json::serialize(boost::json::object{
        {"version", version}, {"url", url}, {"signature", signature}, {"notes", "Faster start"}});
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> lines;
    // base_sink calls this with mutex_ already held, so it must not lock again. The message only
    // lends its text for the call, hence the copies. An info message "ready" is kept as "info
    // ready".
    void sink_it_(const spdlog::details::log_msg& message) override {
        lines.push_back(std::string(spdlog::level::to_string_view(message.level).data()) + " " +
                        std::string(message.payload.data(), message.payload.size()));
    }
    void flush_() override {}
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex_);
        return lines;
    }
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    // spdlog does not lock its list of sinks, so a capture should begin and end while no other
    // thread logs.
    log::program().sinks().push_back(sink_);
}

LogCapture::~LogCapture() {
    auto& sinks = log::program().sinks();
    // Compares pointers, so only this capture's sink goes and others stay.
    std::erase(sinks, sink_);
}

std::vector<std::string> LogCapture::lines() const {
    return sink_->copy();
}

bool run_void(boost::asio::awaitable<void> task, std::chrono::milliseconds limit) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run_for(limit);
    // A zero wait only asks whether the task has ended. The result is not fetched, so a task that
    // ends by throwing also counts as finished.
    return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace tavrel::test
