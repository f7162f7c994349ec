#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hotkeys/hotkey.hpp"
#include "hotkeys/service.hpp"
#include "util/error.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;

namespace tavrel::hotkeys {

// One key asked of the desktop: the desktop files the user's choice under `id`, and shows
// `description` in its settings.
struct PortalShortcut {
    std::string id;
    std::string description;
    std::string trigger;  // as portal_trigger() writes it
};

// The combination as the desktop portal's shortcuts take it, the XDG shortcuts format:
// modifiers in capitals, then the key's keysym name ("ALT+space", "CTRL+ALT+t",
// "SHIFT+LOGO+F5"). KDE 5.27 parses that format alone: Qt's key sequence text ("Alt+Space")
// is refused there as an unknown modifier, and the key left unset.
std::string portal_trigger(const Hotkey& hotkey);

// Whether the session bus's desktop portal offers global shortcuts; asks it for the interface's
// version, waiting at most a few seconds (the bus may have to start the portal).
bool portal_offers_shortcuts();

// System-wide keys through the desktop portal (org.freedesktop.portal.GlobalShortcuts), for a
// desktop that lets no program grab keys. Lives on the GTK main thread: its handler runs on the
// default main context, for each press and release the portal reports for this session.
class PortalShortcuts {
  public:
    using Handler = std::function<void(std::string_view id, KeyEvent)>;

    // Opens a session named `name` (letters, digits and "_": the desktop files the user's
    // choices under it) with `shortcuts`, and waits for the portal's answer (a few seconds at
    // most). KDE 5.27 takes the keys with the session; when the portal does not list them all
    // then, it is asked to bind them, whose answer comes on the main loop, or never: it only
    // reaches the log, and never fails the start.
    static Result<std::unique_ptr<PortalShortcuts>> start(const std::string& name,
                                                          std::vector<PortalShortcut> shortcuts,
                                                          Handler handler);
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  private:
    PortalShortcuts(GDBusConnection* bus, Handler handler);
    Result<void> open_session(const std::string& name,
                              const std::vector<PortalShortcut>& shortcuts);
    std::vector<std::string> listed_ids();
    void bind(const std::vector<PortalShortcut>& shortcuts);
    void on_bound(unsigned response, GVariant* results);
    std::string next_token();

    GDBusConnection* bus_;
    Handler handler_;
    GCancellable* cancel_;
    std::string session_;                   // the session's object path
    unsigned activations_ = 0, bound_ = 0;  // signal subscriptions on the main context
    unsigned tokens_ = 0;
};

}  // namespace tavrel::hotkeys
