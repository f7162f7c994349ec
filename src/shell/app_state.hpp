#pragma once

#include <atomic>
#include <memory>

#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "util/locked.hpp"

namespace tavrel::shell {

// Where the vesk is drawn in its window, as its page reports it: centre and hit radius in CSS
// pixels from the window's top-left corner. Until the page reports, r is 0: nothing is "over".
struct Sphere {
    double x = 0;
    double y = 0;
    double r = 0;
};

// The state the subsystems share, created once at start-up and kept for the process.
struct AppState {
    MsgSender runtime;  // the runtime channel; the main thread only offers
    std::shared_ptr<runtime::ModeCell> mode = std::make_shared<runtime::ModeCell>();
    std::shared_ptr<runtime::TokenStore> token = std::make_shared<runtime::TokenStore>();
    std::shared_ptr<Locked<Sphere>> sphere = std::make_shared<Locked<Sphere>>();
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> restart_pending = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tavrel::shell
