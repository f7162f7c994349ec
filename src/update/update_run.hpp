#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "update/updater.hpp"

// When updates are asked for, what the program is told to say about them, and the restart rule.
namespace tavrel::update {

// Whether the user asked for the run or the schedule did.
enum class Manual { No, Yes };

inline constexpr std::chrono::seconds update_interval{21600};

// The line that says an update is installed; `now`: the program restarts at once, else at the
// next rest. The runtime shows it, in order with the turn's lines, before it restarts.
using Announce = std::function<std::string(bool now)>;

// The lines a run shows, in the program's words; `version` is the running one for `latest`,
// the installed one otherwise.
struct UpdateWords {
    std::string checking;  // a run the user asked for begins
    std::string failed;    // put before why a run the user asked for failed
    std::function<std::string(std::string_view version)> latest;
    std::function<std::string(std::string_view version)> restarting;  // restarts at once
    std::function<std::string(std::string_view version)> ready;       // restarts at the next rest
};

// What an update run needs from the program.
struct UpdateHooks {
    UpdateWords words;
    std::function<void(std::string)> say;  // shows a line for a while
    // Hands an installed update to the runtime, which alone knows whether a turn is under way:
    // it announces the update and restarts now or at its next rest.
    std::function<boost::asio::awaitable<void>(Announce)> installed;
};

// One update run: check, and install what is newer, then hand the restart to the runtime.
boost::asio::awaitable<void> apply_update(Manual manual, UpdaterConfig config, UpdateHooks hooks);

// The background task: a run at once, then one `interval` after each run has ended. Never ends.
boost::asio::awaitable<void> updater(UpdaterConfig config, UpdateHooks hooks,
                                     std::chrono::milliseconds interval = update_interval);

}  // namespace tavrel::update
