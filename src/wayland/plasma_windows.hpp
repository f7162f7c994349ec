#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wayland/connection.hpp"

struct org_kde_plasma_window_management;
struct org_kde_plasma_window;

namespace tavrel::wayland {

// The windows a Plasma compositor (KWin) manages, as org_kde_plasma_window_management describes
// them to a client it trusts, kept up to date as the connection's events are handled. Used on
// the thread that handles the connection's events.
class PlasmaWindows {
  public:
    struct Window {
        std::string id;  // the compositor's uuid for the window (its number before version 13)
        std::string title;
        std::string app;
        std::uint32_t state = 0;  // org_kde_plasma_window_management's state bits
        std::uint32_t pid = 0;    // 0 until the compositor has told
        bool described = false;   // its initial state has been sent in full
        org_kde_plasma_window* proxy = nullptr;
        PlasmaWindows* owner = nullptr;

        bool active() const;
        bool minimized() const;
    };

    // Binds the window management that `connection` offers; none where the compositor offers
    // none, or not to this program. `changed` runs after a window was described, changed its
    // state or went away.
    static std::unique_ptr<PlasmaWindows> bind(const Connection& connection,
                                               std::function<void()> changed = {});
    ~PlasmaWindows();
    PlasmaWindows(const PlasmaWindows&) = delete;
    PlasmaWindows& operator=(const PlasmaWindows&) = delete;

    // The version bound: the compositor's, at most the one this client was written against.
    std::uint32_t version() const { return version_; }
    // Whether every window announced so far has been described.
    bool described() const;
    // The described windows that are mapped, in the order announced.
    std::vector<const Window*> windows() const;
    // The described window by `id`, none when it is gone.
    const Window* find(const std::string& id) const;
    // Asks the compositor to activate `window` (queued: sent with the connection's next flush).
    void activate(const Window& window);

  private:
    friend struct PlasmaWindowsListeners;
    explicit PlasmaWindows(std::function<void()> changed) : changed_(std::move(changed)) {}
    void add(org_kde_plasma_window* proxy, std::string id);
    void remove(Window& window);
    void release(const Window& window) const;
    void notify() const;

    org_kde_plasma_window_management* management_ = nullptr;
    std::uint32_t version_ = 0;
    std::function<void()> changed_;
    // Their addresses stay put for the listeners.
    std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace tavrel::wayland
