#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.hpp"

// The program on the session bus, under its identifier, as desktop applications are: the first
// start owns the name; a later start, and the command line's actions, reach it there.
namespace tavrel::app {

// What each action does in the running program.
struct RemoteHandlers {
    std::function<void()> talk, dictate, record, normal, history, quit;
};

// An action the command line asks of the running program: `tavrel --NAME`.
struct RemoteAction {
    std::string_view name;
    std::string_view does;
    std::function<void()> RemoteHandlers::*handler;
};

// Every one of them: talk, dictate, record, normal, history, quit.
std::span<const RemoteAction> remote_actions();

class InstanceBus {
  public:
    // Registers this process under the identifier, with the actions. Fails without a session bus
    // or when the bus refuses; the lock alone keeps a second copy out then.
    static Result<InstanceBus> join();

    InstanceBus(InstanceBus&&) noexcept;
    InstanceBus& operator=(InstanceBus&&) = delete;
    ~InstanceBus();

    // Whether another process owned the name first: a Tavrel runs already.
    bool another_runs() const;
    // Tells the running one that it was started again; it says so on its line.
    void tell_running_one();
    // From now on, answers each later start with `another_start` and each action with its
    // handler. The calls come on the main loop, so none is answered before it runs.
    void serve(std::function<void()> another_start, RemoteHandlers handlers);
    // Sends what is still queued, such as the answer to the quit that ends the process.
    void flush();

  private:
    struct Parts;
    explicit InstanceBus(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

// Asks the running Tavrel for `action` (a name from remote_actions()) and waits until it is
// done. The exit status: 0, or 1 with the reason on standard error, as when Tavrel is not
// running.
int ask_running_one(std::string_view action);

}  // namespace tavrel::app
