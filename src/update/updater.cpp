/*
 * Carries one update from the manifest to the replaced program: check_and_install builds an
 * Updater, then calls check, download and install in turn and stops at the first failure or when
 * nothing is newer. Each failure travels as an UpdateError, whose kind is set where it arises
 * while outer steps add context to its message chain. The downloaded bytes stay in memory and
 * count as unproven until install has verified them, which it does before it touches the program
 * file.
 */
#include "update/updater.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "update/install.hpp"
#include "util/log.hpp"

namespace tavrel::update {
namespace {

namespace asio = boost::asio;

// For failures outside the network. The fetch kind and the status 0 are fillers: why tells a
// reader which of the fields count.
std::unexpected<UpdateError> failed(Failure why, Error error) {
    return std::unexpected(UpdateError{why, std::move(error), net::FetchFailure::Request, 0});
}

// The same failure, with what the run was doing around it.
std::unexpected<UpdateError> within(std::string doing, UpdateError error) {
    // Only the message chain grows; the kind, the fetch failure and the status pass through
    // unchanged, so in_words still finds the original cause.
    error.error = Error(std::move(doing), std::move(error.error));
    return std::unexpected(std::move(error));
}

// Takes its arguments by value so that they live in the coroutine's frame across the suspension.
asio::awaitable<Updated<std::string>> fetch_file(std::string url, net::FetchLimits limits) {
    // Built before the co_await: g++ 12 destroys temporaries of a braced initialiser there twice.
    net::FetchRequest request{std::move(url), {}, limits};
    auto response = co_await net::fetch_explained(std::move(request));
    if (!response) {
        co_return std::unexpected(UpdateError{Failure::Fetch, std::move(response.error().error),
                                              response.error().kind, 0});
    }
    // Tested before the body, so a refusal is reported with its status even if its body could not
    // be read. Any other status, 206 for a partial file included, is a refusal too.
    if (response->status != 200) {
        co_return std::unexpected(
            UpdateError{Failure::Refused,
                        Error(fmt::format("the server answered {}", response->status_line())),
                        {},
                        response->status});
    }
    if (!response->body) {
        co_return std::unexpected(
            UpdateError{Failure::Fetch, response->body.error(), response->body_failure, 0});
    }
    co_return std::move(*response->body);
}

}  // namespace

Updated<Updater> Updater::create(UpdaterConfig config) {
    // Gathers the checks so that each can return early, and the caller adds the common context
    // once. It borrows config, which is moved only after the lambda has returned; the version and
    // the key it hands out are values of their own.
    auto usable = [&]() -> Result<std::pair<Version, minisign::PublicKey>> {
        const auto endpoint = boost::urls::parse_absolute_uri(config.endpoint);
        // The path is tested apart from the query, so an endpoint with "?channel=x" after
        // latest.json is accepted.
        if (!endpoint || endpoint->scheme_id() != boost::urls::scheme::https ||
            !endpoint->path().ends_with("/releases/latest.json")) {
            return fail(
                fmt::format("the update endpoint {} is not an https address ending in "
                            "/releases/latest.json",
                            config.endpoint));
        }
        auto key = minisign::PublicKey::from_configured(config.public_key);
        if (!key) return std::unexpected(key.error());
        auto running = Version::parse(config.running_version);
        if (!running) return fail("the running version", running.error());
        return std::pair(std::move(*running), *key);
    }();
    if (!usable) return failed(Failure::Setup, Error("building the updater", usable.error()));
    return Updater(std::move(config), std::move(usable->first), usable->second);
}

asio::awaitable<Updated<std::optional<Release>>> Updater::check() const {
    // The coroutine reads config_ and running_ through this object, so the Updater must stay alive
    // until the awaited call has finished.
    auto text = co_await fetch_file(config_.endpoint, config_.manifest);
    if (!text) co_return within("checking " + config_.endpoint, std::move(text.error()));
    auto release = parse_manifest(*text);
    if (!release) {
        co_return failed(Failure::Malformed,
                         Error("checking " + config_.endpoint, release.error()));
    }
    // An equal version is no update, and neither is an older one: with 0.4.0 running, a manifest
    // for 0.4.0 gives an empty optional, as does one for 0.3.9.
    if (release->version <= running_) co_return std::nullopt;
    co_return std::move(*release);
}

// The release is held by reference across the suspension; check_and_install keeps it in its own
// frame meanwhile.
asio::awaitable<Updated<std::string>> Updater::download(const Release& release) const {
    auto file = co_await fetch_file(release.url, config_.file);
    if (!file) co_return within("downloading " + release.url, std::move(file.error()));
    co_return file;
}

Updated<void> Updater::install(const Release& release, std::string_view file) const {
    // The order matters: the trusted comment is compared with the manifest only after verify has
    // shown that the key's owner signed it. A wrong version or file name in the comment is
    // therefore also reported as Failure::Signature.
    auto verified = [&]() -> Result<void> {
        auto signature = minisign::Signature::parse(release.signature);
        if (!signature) return std::unexpected(signature.error());
        if (auto ok = signature->verify(key_, file); !ok) return ok;
        return check_trusted_comment(release, signature->trusted_comment());
    }();
    if (!verified) {
        return failed(
            Failure::Signature,
            Error(fmt::format("verifying release {}", release.version.text()), verified.error()));
    }
    // Writes the same buffer that was just verified, so the file cannot change between the check
    // and its use.
    if (auto installed = install_file(file, config_.program); !installed) {
        return failed(Failure::Install, installed.error());
    }
    return {};
}

asio::awaitable<Updated<std::optional<Version>>> check_and_install(UpdaterConfig config) {
    auto updater = Updater::create(std::move(config));
    if (!updater) co_return std::unexpected(std::move(updater.error()));
    auto release = co_await updater->check();
    if (!release) co_return std::unexpected(std::move(release.error()));
    // An empty optional ends the run as a success without a download; callers must tell it apart
    // from an error.
    if (!*release) co_return std::nullopt;
    log::program().info("update {} available, downloading", (*release)->version.text());
    auto file = co_await updater->download(**release);
    if (!file) co_return std::unexpected(std::move(file.error()));
    auto installed = updater->install(**release, *file);
    if (!installed) co_return std::unexpected(std::move(installed.error()));
    co_return (*release)->version;
}

}  // namespace tavrel::update
