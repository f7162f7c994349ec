#include "wayland/plasma_windows.hpp"

#include <algorithm>

#include "plasma-window-management-client.h"

namespace tavrel::wayland {
namespace {

// The version this client knows: the uuids of version 13 on; KWin 5.27 offers 16.
constexpr std::uint32_t known_version = 16;

PlasmaWindows::Window& of(void* data) {
    return *static_cast<PlasmaWindows::Window*>(data);
}

}  // namespace

struct PlasmaWindowsListeners {
    static void changed(PlasmaWindows::Window& window) {
        if (window.described) window.owner->notify();
    }

    static constexpr org_kde_plasma_window_listener window{
        .title_changed = [](void* data, org_kde_plasma_window*,
                            const char* title) { of(data).title = title; },
        .app_id_changed = [](void* data, org_kde_plasma_window*,
                             const char* app_id) { of(data).app = app_id; },
        .state_changed =
            [](void* data, org_kde_plasma_window*, std::uint32_t flags) {
                of(data).state = flags;
                changed(of(data));
            },
        .virtual_desktop_changed = [](void*, org_kde_plasma_window*, int32_t) {},
        .themed_icon_name_changed = [](void*, org_kde_plasma_window*, const char*) {},
        .unmapped = [](void* data, org_kde_plasma_window*) { of(data).owner->remove(of(data)); },
        .initial_state =
            [](void* data, org_kde_plasma_window*) {
                of(data).described = true;
                changed(of(data));
            },
        .parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},
        .geometry = [](void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {},
        .icon_changed = [](void*, org_kde_plasma_window*) {},
        .pid_changed = [](void* data, org_kde_plasma_window*,
                          std::uint32_t pid) { of(data).pid = pid; },
        .virtual_desktop_entered = [](void*, org_kde_plasma_window*, const char*) {},
        .virtual_desktop_left = [](void*, org_kde_plasma_window*, const char*) {},
        .application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {},
        .activity_entered = [](void*, org_kde_plasma_window*, const char*) {},
        .activity_left = [](void*, org_kde_plasma_window*, const char*) {},
        .resource_name_changed = [](void*, org_kde_plasma_window*, const char*) {},
    };

    static constexpr org_kde_plasma_window_management_listener management{
        .show_desktop_changed = [](void*, org_kde_plasma_window_management*, uint32_t) {},
        // Sent instead of window_with_uuid before version 13 only.
        .window =
            [](void* data, org_kde_plasma_window_management* management, std::uint32_t id) {
                auto& self = *static_cast<PlasmaWindows*>(data);
                if (self.version_ >=
                    ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION)
                    return;
                self.add(org_kde_plasma_window_management_get_window(management, id),
                         std::to_string(id));
            },
        .stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {},
        .stacking_order_uuid_changed = [](void*, org_kde_plasma_window_management*, const char*) {},
        .window_with_uuid =
            [](void* data, org_kde_plasma_window_management* management, std::uint32_t,
               const char* uuid) {
                static_cast<PlasmaWindows*>(data)->add(
                    org_kde_plasma_window_management_get_window_by_uuid(management, uuid), uuid);
            },
    };
};

bool PlasmaWindows::Window::active() const {
    return (state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
}

bool PlasmaWindows::Window::minimized() const {
    return (state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) != 0;
}

std::unique_ptr<PlasmaWindows> PlasmaWindows::bind(const Connection& connection,
                                                   std::function<void()> changed) {
    auto* management = connection.bind<org_kde_plasma_window_management>(
        org_kde_plasma_window_management_interface, known_version);
    if (management == nullptr) return nullptr;
    std::unique_ptr<PlasmaWindows> windows(new PlasmaWindows(std::move(changed)));
    windows->management_ = management;
    windows->version_ = org_kde_plasma_window_management_get_version(management);
    org_kde_plasma_window_management_add_listener(management, &PlasmaWindowsListeners::management,
                                                  windows.get());
    return windows;
}

PlasmaWindows::~PlasmaWindows() {
    for (const auto& window : windows_) release(*window);
    org_kde_plasma_window_management_destroy(management_);
}

bool PlasmaWindows::described() const {
    return std::ranges::all_of(windows_, [](const auto& window) { return window->described; });
}

std::vector<const PlasmaWindows::Window*> PlasmaWindows::windows() const {
    std::vector<const Window*> described;
    for (const auto& window : windows_) {
        if (window->described) described.push_back(window.get());
    }
    return described;
}

const PlasmaWindows::Window* PlasmaWindows::find(const std::string& id) const {
    const auto found = std::ranges::find_if(
        windows_, [&](const auto& window) { return window->described && window->id == id; });
    return found == windows_.end() ? nullptr : found->get();
}

void PlasmaWindows::activate(const Window& window) {
    org_kde_plasma_window_set_state(window.proxy, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                    ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
}

void PlasmaWindows::add(org_kde_plasma_window* proxy, std::string id) {
    auto window = std::make_unique<Window>();
    window->id = std::move(id);
    window->proxy = proxy;
    window->owner = this;
    windows_.push_back(std::move(window));
    org_kde_plasma_window_add_listener(proxy, &PlasmaWindowsListeners::window,
                                       windows_.back().get());
}

void PlasmaWindows::remove(Window& window) {
    const bool described = window.described;
    release(window);
    std::erase_if(windows_, [&](const auto& held) { return held.get() == &window; });
    if (described) notify();
}

// Before version 4 the compositor has no request to let a window go: only the proxy goes.
void PlasmaWindows::release(const Window& window) const {
    if (version_ >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION) {
        org_kde_plasma_window_destroy(window.proxy);
    } else {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window.proxy));
    }
}

void PlasmaWindows::notify() const {
    if (changed_) changed_();
}

}  // namespace tavrel::wayland
