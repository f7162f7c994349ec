#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "runtime/events.hpp"
#include "webshell/shell.hpp"

namespace tavrel::app {

// The runtime's events, delivered by the shell to every page that may listen.
class PageEvents final : public runtime::EventSink {
  public:
    explicit PageEvents(webshell::Shell& shell) : shell_(shell) {}
    void emit(std::string_view event, std::string payload) noexcept override {
        shell_.emit(event, std::move(payload));
    }

  private:
    webshell::Shell& shell_;
};

}  // namespace tavrel::app
