#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "update/updater.hpp"

// When updates are asked for, what the vesk says about them, and the restart rule.
namespace tavrel::update {

// Whether the user asked for the run (the tray's "Check for updates") or the schedule did.
enum class Manual { No, Yes };

inline constexpr std::chrono::seconds update_interval{21600};

// The line that says an update is installed; `now`: the program restarts at once, else at the
// vesk's next rest. The runtime shows it, in order with the turn's lines, before it restarts.
using Announce = std::function<std::string(bool now)>;

// What an update run needs from the program.
struct UpdateHooks {
    std::function<void(std::string)> say;  // shows a line on the vesk for a while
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
