#include "update/updater.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "update/install.hpp"
#include "util/log.hpp"

namespace tavrel::update {
namespace {

namespace asio = boost::asio;

asio::awaitable<Result<std::string>> fetch_file(std::string url, net::FetchLimits limits) {
    // Built before the co_await: g++ 12 destroys temporaries of a braced initialiser there twice.
    net::FetchRequest request{std::move(url), {}, limits};
    auto response = co_await net::fetch(std::move(request));
    if (!response) co_return std::unexpected(response.error());
    if (response->status != 200) {
        co_return fail(fmt::format("the server answered {}", response->status_line()));
    }
    co_return std::move(response->body);
}

}  // namespace

Result<Updater> Updater::create(UpdaterConfig config) {
    const auto endpoint = boost::urls::parse_absolute_uri(config.endpoint);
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
    return Updater(std::move(config), std::move(*running), *key);
}

asio::awaitable<Result<std::optional<Release>>> Updater::check() const {
    auto text = co_await fetch_file(config_.endpoint, config_.manifest);
    Result<Release> release = text ? parse_manifest(*text) : std::unexpected(text.error());
    if (!release) co_return fail("checking " + config_.endpoint, release.error());
    if (release->version <= running_) co_return std::nullopt;
    co_return std::move(*release);
}

asio::awaitable<Result<std::string>> Updater::download(const Release& release) const {
    auto file = co_await fetch_file(release.url, config_.file);
    if (!file) co_return fail("downloading " + release.url, file.error());
    co_return file;
}

Result<void> Updater::install(const Release& release, std::string_view file) const {
    auto verified = [&]() -> Result<void> {
        auto signature = minisign::Signature::parse(release.signature);
        if (!signature) return std::unexpected(signature.error());
        if (auto ok = signature->verify(key_, file); !ok) return ok;
        return check_trusted_comment(release, signature->trusted_comment());
    }();
    if (!verified) {
        return fail(fmt::format("verifying release {}", release.version.text()), verified.error());
    }
    return install_file(file, config_.program);
}

asio::awaitable<Result<std::optional<Version>>> check_and_install(UpdaterConfig config) {
    auto updater = Updater::create(std::move(config));
    if (!updater) co_return fail("building the updater", updater.error());
    auto release = co_await updater->check();
    if (!release) co_return std::unexpected(release.error());
    if (!*release) co_return std::nullopt;
    log::program().info("update {} available, downloading", (*release)->version.text());
    auto file = co_await updater->download(**release);
    if (!file) co_return std::unexpected(file.error());
    if (auto installed = updater->install(**release, *file); !installed) {
        co_return std::unexpected(installed.error());
    }
    co_return (*release)->version;
}

}  // namespace tavrel::update
