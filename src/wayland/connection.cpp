#include "wayland/connection.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <wayland-client.h>

namespace tavrel::wayland {

bool session_is_wayland() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != '\0';
}

Result<Connection> Connection::open() {
    if (!session_is_wayland()) {
        return fail("connecting to the Wayland compositor", Error("WAYLAND_DISPLAY is not set"));
    }
    Connection connection;
    connection.display_ = wl_display_connect(nullptr);
    if (connection.display_ == nullptr) {
        return fail("connecting to the Wayland compositor",
                    Error(std::string("cannot reach ") + std::getenv("WAYLAND_DISPLAY")));
    }
    static const wl_registry_listener listener{on_global, on_global_remove};
    connection.registry_ = wl_display_get_registry(connection.display_);
    // The vector's address stays put when the connection moves.
    wl_registry_add_listener(connection.registry_, &listener, connection.globals_.get());
    if (auto read = connection.roundtrip(); !read) return std::unexpected(read.error());
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)),
      registry_(std::exchange(other.registry_, nullptr)),
      globals_(std::move(other.globals_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    std::swap(display_, other.display_);
    std::swap(registry_, other.registry_);
    std::swap(globals_, other.globals_);
    return *this;
}

Connection::~Connection() {
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
}

bool Connection::offers(std::string_view interface) const {
    return std::ranges::any_of(*globals_,
                               [&](const Global& global) { return global.interface == interface; });
}

std::vector<std::string> Connection::interfaces() const {
    std::vector<std::string> names;
    for (const Global& global : *globals_) names.push_back(global.interface);
    return names;
}

void* Connection::bind_global(const wl_interface& interface, std::uint32_t version) const {
    const auto global =
        std::ranges::find(*globals_, std::string_view(interface.name),
                          [](const Global& g) { return std::string_view(g.interface); });
    if (global == globals_->end()) return nullptr;
    return wl_registry_bind(registry_, global->name, &interface,
                            std::min(version, global->version));
}

Result<void> Connection::roundtrip() {
    if (wl_display_roundtrip(display_) < 0) {
        return fail("talking to the Wayland compositor", Error(std::strerror(errno)));
    }
    return {};
}

Result<void> Connection::dispatch_once(std::chrono::milliseconds limit) {
    const auto lost = [] {
        return fail("talking to the Wayland compositor", Error(std::strerror(errno)));
    };
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return lost();
    }
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return lost();
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(limit.count()));
    if (ready <= 0) {
        wl_display_cancel_read(display_);
        if (ready < 0 && errno != EINTR) return lost();
        return {};
    }
    if (wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0) {
        return lost();
    }
    return {};
}

void Connection::on_global(void* self, wl_registry*, std::uint32_t name, const char* interface,
                           std::uint32_t version) {
    static_cast<std::vector<Global>*>(self)->push_back({interface, name, version});
}

}  // namespace tavrel::wayland
