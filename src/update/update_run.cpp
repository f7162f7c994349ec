#include "update/update_run.hpp"

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/log.hpp"

namespace tavrel::update {

namespace asio = boost::asio;

namespace {

// Why the check failed, in the user's words; the log keeps the whole chain.
std::string in_words(const UpdateError& error) {
    using net::FetchFailure;
    // Only Failure::Fetch leaves this switch by break, because error.fetch has a meaning for that
    // kind alone; for other failures it holds a filler. Neither switch has a default, which lets
    // the compiler warn about an enumerator without a text.
    switch (error.why) {
        case Failure::Setup:
            return "the update settings cannot be used";
        case Failure::Refused:
            return fmt::format("the release server refused (HTTP {})", error.status);
        case Failure::Malformed:
            return "the release is malformed";
        case Failure::Signature:
            return "the signature did not match";
        case Failure::Install:
            return "the release could not be installed";
        case Failure::Fetch:
            break;
    }
    switch (error.fetch) {
        case FetchFailure::Request:
            return "the release address cannot be used";
        case FetchFailure::NoNetwork:
            return "there is no network";
        case FetchFailure::Unreachable:
            return "the release server cannot be reached";
        case FetchFailure::Tls:
            return "the release server's certificate was not accepted";
        case FetchFailure::Timeout:
            return "the release server did not answer in time";
        case FetchFailure::Interrupted:
            return "the connection to the release server broke off";
        case FetchFailure::TooLarge:
            return "the release is larger than allowed";
        case FetchFailure::Redirect:
            return "the release server redirected where it may not";
    }
    return "the reason is unknown";
}

}  // namespace

asio::awaitable<void> apply_update(Manual manual, UpdaterConfig config, UpdateHooks hooks) {
    const std::string running = config.running_version;
    const UpdateWords& words = hooks.words;
    if (manual == Manual::Yes) hooks.say(words.checking);
    const auto installed = co_await check_and_install(std::move(config));
    if (!installed) {
        log::program().warn("update check: {}", installed.error().error.chain());
        if (manual == Manual::Yes) {
            hooks.say(words.failed + in_words(installed.error()));
        }
        co_return;
    }
    if (!*installed) {
        if (manual == Manual::Yes) hooks.say(words.latest(running));
        co_return;
    }
    const std::string version = (*installed)->text();
    log::program().info("update {} installed", version);
    // Named: GCC 12 destroys temporaries in a co_await expression twice.
    Announce announce = [words, version](bool now) {
        return now ? words.restarting(version) : words.ready(version);
    };
    co_await hooks.installed(std::move(announce));
}

asio::awaitable<void> updater(UpdaterConfig config, UpdateHooks hooks,
                              std::chrono::milliseconds interval) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // config and hooks are copied on each pass, as apply_update consumes its own and the next
        // pass needs them again. A failed check is dealt with in there and does not end the loop.
        co_await apply_update(Manual::No, config, hooks);
        // Set only after the run, so runs of this loop never overlap. With the default of 21600
        // seconds, a run from 12:00 to 12:02 is followed by one at 18:02.
        timer.expires_after(interval);
        // With use_awaitable a cancelled wait throws, and that exception leaves the loop.
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace tavrel::update
