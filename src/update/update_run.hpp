#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "update/updater.hpp"

// When updates are asked for, what the vesk says about them, and the restart rule.
namespace tavrel::update {

// Whether the user asked for the run (the tray's "Check for updates") or the schedule did.
enum class Manual { No, Yes };

inline constexpr std::chrono::seconds update_interval{21600};

// What an update run needs from the program.
struct UpdateHooks {
    std::function<void(std::string)> say;                // shows a line on the vesk for a while
    std::function<void()> restart;                       // starts the installed program anew
    std::shared_ptr<std::atomic<bool>> busy;             // the runtime's: a turn is under way
    std::shared_ptr<std::atomic<bool>> restart_pending;  // written by update runs alone
};

// One update run: check, and install what is newer; restart now when the vesk is idle, else
// leave the restart to the runtime at its next idle moment.
boost::asio::awaitable<void> apply_update(Manual manual, UpdaterConfig config, UpdateHooks hooks);

// The background task: a run at once, then one `interval` after each run has ended. Never ends.
boost::asio::awaitable<void> updater(UpdaterConfig config, UpdateHooks hooks,
                                     std::chrono::milliseconds interval = update_interval);

}  // namespace tavrel::update
