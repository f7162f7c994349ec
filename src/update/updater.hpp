#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "net/fetch.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"
#include "util/error.hpp"

namespace tavrel::update {

// A manifest that does not come within these limits ends the check.
inline constexpr net::FetchLimits manifest_limits{std::chrono::seconds(30),
                                                  std::chrono::seconds(15), 64 * 1024, 5};
// The program file: large, but a server that stops sending still ends the download.
inline constexpr net::FetchLimits file_limits{std::chrono::minutes(10), std::chrono::seconds(30),
                                              128 * 1024 * 1024, 5};

struct UpdaterConfig {
    std::string endpoint;           // https, ending in "/releases/latest.json"
    std::string public_key;         // base64 of the minisign public-key file
    std::string running_version;    // dotted
    std::filesystem::path program;  // the file an update replaces: the running program
    net::FetchLimits manifest = manifest_limits;
    net::FetchLimits file = file_limits;
};

// Which step of a run failed, as far as the user is told.
enum class Failure {
    Setup,      // the endpoint, key or running version cannot be used
    Fetch,      // no answer from a server: `fetch` says why
    Refused,    // a server answered with a status other than 200
    Malformed,  // the manifest cannot be read
    Signature,  // the file or its signed comment does not verify
    Install,    // the file cannot be put in place of the program
};

struct UpdateError {
    Failure why;
    Error error;                                           // the whole chain, for the log
    net::FetchFailure fetch = net::FetchFailure::Request;  // when `why` is Fetch
    unsigned status = 0;                                   // the HTTP status, when Refused
};

template <class T>
using Updated = std::expected<T, UpdateError>;

// Finds, fetches, verifies and installs releases. Runs on the caller's executor; copies share
// nothing, so runs may overlap.
class Updater {
  public:
    static Updated<Updater> create(UpdaterConfig config);

    // A release newer than the running version, or none.
    boost::asio::awaitable<Updated<std::optional<Release>>> check() const;
    // The release's file, whole.
    boost::asio::awaitable<Updated<std::string>> download(const Release& release) const;
    // Checks the file's signature against the key and the signed comment against the release,
    // then puts the file in place of the program.
    Updated<void> install(const Release& release, std::string_view file) const;

  private:
    Updater(UpdaterConfig config, Version running, minisign::PublicKey key)
        : config_(std::move(config)), running_(std::move(running)), key_(key) {}

    UpdaterConfig config_;
    Version running_;
    minisign::PublicKey key_;
};

// Result: the installed release's version; none when the running version is the latest.
boost::asio::awaitable<Updated<std::optional<Version>>> check_and_install(UpdaterConfig config);

}  // namespace tavrel::update
