#pragma once

#include <cstdint>
#include <memory>

#include "util/error.hpp"

// A session of the desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop) with
// the keyboard, on a session bus connection of its own. Used from one thread only; it handles
// the bus's answers only while one of its calls runs, on a main context of its own.
namespace tavrel::typing {

class PortalSession {
  public:
    // Creates a session, asks for the keyboard and starts it: the portal may ask the user first,
    // and the error says whether the user or the portal refused.
    static Result<std::unique_ptr<PortalSession>> start();
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // False once the session closed, the portal left the bus (restarted) or the bus went away.
    bool open();
    // The key that makes `keysym` in the current layout, down or up.
    Result<void> key(std::uint32_t keysym, bool pressed);

  private:
    struct Bus;
    explicit PortalSession(std::unique_ptr<Bus> bus);
    std::unique_ptr<Bus> bus_;
};

}  // namespace tavrel::typing
