#include "seam/toplevels.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "util/utf8.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace tavrel::seam {
namespace {

// A toplevel's title, app id and state arrive one by one and hold together from its `done` on.
struct Toplevel {
    struct Properties {
        std::string title;
        std::string app;
        bool activated = false;
    };
    zwlr_foreign_toplevel_handle_v1* handle;
    Properties pending;
    Properties current;
    bool closed = false;
};

// In the order announced; their addresses stay put for the listeners.
using Toplevels = std::vector<std::unique_ptr<Toplevel>>;

Toplevel& of(void* data) {
    return *static_cast<Toplevel*>(data);
}

bool holds_activated(const wl_array* states) {
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof *state; ++i) {
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) return true;
    }
    return false;
}

const zwlr_foreign_toplevel_handle_v1_listener toplevel_listener{
    .title = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                const char* title) { of(data).pending.title = title; },
    .app_id = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                 const char* app_id) { of(data).pending.app = app_id; },
    .output_enter = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .output_leave = [](void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {},
    .state = [](void* data, zwlr_foreign_toplevel_handle_v1*,
                wl_array* states) { of(data).pending.activated = holds_activated(states); },
    .done = [](void* data,
               zwlr_foreign_toplevel_handle_v1*) { of(data).current = of(data).pending; },
    .closed = [](void* data, zwlr_foreign_toplevel_handle_v1*) { of(data).closed = true; },
    // A dialog is reported as itself, as X11's active window is, not as the window it belongs to.
    .parent = [](void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {},
};

const zwlr_foreign_toplevel_manager_v1_listener manager_listener{
    .toplevel =
        [](void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
            auto& toplevels = *static_cast<Toplevels*>(data);
            toplevels.push_back(std::make_unique<Toplevel>(
                Toplevel{.handle = handle, .pending = {}, .current = {}}));
            zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevel_listener,
                                                         toplevels.back().get());
        },
    // Sent when the manager is stopped; the reader waits for it with a roundtrip.
    .finished = [](void*, zwlr_foreign_toplevel_manager_v1*) {},
};

Focus activated(const Toplevels& toplevels) {
    for (const auto& toplevel : toplevels) {
        if (!toplevel->closed && toplevel->current.activated) {
            return {.title = utf8::repaired(toplevel->current.title),
                    .app = utf8::repaired(toplevel->current.app)};
        }
    }
    return {};
}

}  // namespace

Focus activated_toplevel(wayland::Connection& connection) {
    auto* manager = connection.bind<zwlr_foreign_toplevel_manager_v1>(
        zwlr_foreign_toplevel_manager_v1_interface, 3);
    if (manager == nullptr) return {};
    Toplevels toplevels;
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &manager_listener, &toplevels);
    // The compositor describes every toplevel it has as soon as the manager is bound.
    Focus focus;
    if (connection.roundtrip()) {
        focus = activated(toplevels);
        // The manager may announce more toplevels until it has finished; then the compositor
        // has let it go, and the handles are ours to destroy. A connection lost meanwhile
        // leaves nothing to wait for.
        zwlr_foreign_toplevel_manager_v1_stop(manager);
        (void)connection.roundtrip();
    }
    for (const auto& toplevel : toplevels)
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
    zwlr_foreign_toplevel_manager_v1_destroy(manager);
    return focus;
}

}  // namespace tavrel::seam
