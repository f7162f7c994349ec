#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

struct wl_display;
struct wl_registry;
struct wl_interface;

// A connection of its own to the Wayland compositor, for the readers and writers of the desktop
// that work on threads of their own (the toolkit's connection belongs to the main thread).
namespace tavrel::wayland {

// Whether the session names a Wayland compositor (WAYLAND_DISPLAY).
bool session_is_wayland();

class Connection {
  public:
    // Connects to the compositor WAYLAND_DISPLAY names and reads the globals it offers.
    static Result<Connection> open();

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    wl_display* display() const { return display_; }

    bool offers(std::string_view interface) const;
    // Every global's interface name, in the order the compositor announced them.
    std::vector<std::string> interfaces() const;

    // The first global of `interface`, bound at its version or `version`, the lower; null when
    // the compositor offers none.
    template <class Proxy>
    Proxy* bind(const wl_interface& interface, std::uint32_t version) const {
        return static_cast<Proxy*>(bind_global(interface, version));
    }

    // Sends what is queued and handles the answers to everything sent so far.
    Result<void> roundtrip();
    // Handles events as they come until `done` holds or `limit` has passed; false on time out.
    template <class Done>
    Result<bool> dispatch_until(Done done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            if (auto handled = dispatch_once(left); !handled)
                return std::unexpected(handled.error());
        }
        return true;
    }

  private:
    struct Global {
        std::string interface;
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };
    Connection() = default;
    void* bind_global(const wl_interface& interface, std::uint32_t version) const;
    // Waits at most `limit` for events, then handles those that came.
    Result<void> dispatch_once(std::chrono::milliseconds limit);
    static void on_global(void* self, wl_registry*, std::uint32_t name, const char* interface,
                          std::uint32_t version);
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    std::unique_ptr<std::vector<Global>> globals_ = std::make_unique<std::vector<Global>>();
};

}  // namespace tavrel::wayland
