#pragma once

#include <memory>

#include "runtime/msg.hpp"
#include "runtime/shared.hpp"
#include "windows/vesk_window.hpp"

namespace tavrel::app {

// The state the subsystems share, created once at start-up and kept for the process.
struct AppState {
    runtime::MsgSender runtime;  // the runtime channel; the main thread only offers
    std::shared_ptr<runtime::ModeCell> mode = std::make_shared<runtime::ModeCell>();
    std::shared_ptr<runtime::TokenStore> token = std::make_shared<runtime::TokenStore>();
    // Written by the vesk page's reports and read by the hit test, both on the main thread.
    std::shared_ptr<windows::Sphere> sphere = std::make_shared<windows::Sphere>();
    std::shared_ptr<windows::Bubble> bubble = std::make_shared<windows::Bubble>();
};

}  // namespace tavrel::app
