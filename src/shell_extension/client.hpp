#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

typedef struct _GDBusConnection GDBusConnection;

// A client of a GNOME Shell extension's service on the session bus: keys bound by the Shell,
// the focused window, the primary selection, text typed into the focused window, and a window
// of the caller's kept above the others. The service's names are given; the calls are those of
// its interface (data/gnome-shell/interface.xml).
namespace tavrel::shell_extension {

struct Service {
    std::string name;       // its well-known bus name
    std::string path;       // its object
    std::string interface;  // its interface
};

// Whether `name` has an owner on the session bus; asks for at most a second.
bool name_owned(const std::string& name);

// What the Shell says of the window with the keyboard focus: all empty when none has it.
struct FocusedWindow {
    std::string app_id;  // empty for X11 windows and windows without one
    std::string wm_class;
    std::string title;
};

// A key and the accelerator the Shell binds it with ("<Alt>space").
struct Key {
    std::string id;
    std::string accelerator;
};

enum class KeyEvent { Pressed, Released };

// On a bus connection of its own. The blocking calls may be made from any thread, each waiting
// a bounded time; the others run on the main context of the thread that created the client,
// which must be the thread that runs the GLib main loop.
class Client {
  public:
    static Result<std::unique_ptr<Client>> connect(Service service);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Blocking calls, a second at most (typing: longer, by the text's length).
    Result<FocusedWindow> focused_window() const;
    // Empty when there is no primary selection or it holds no text.
    Result<std::string> primary_selection() const;
    // Types `text` into the focused window; the characters left out, each once, separated by
    // spaces, or empty.
    Result<std::string> insert_text(std::string_view text) const;
    Result<void> delete_before(std::size_t count) const;
    // Replaces the keys bound before; fails, naming it, on an accelerator the Shell refuses.
    Result<void> set_keys(const std::vector<Key>& keys) const;

    // `handler` hears each press and release of the keys set, on the main loop, until the client
    // ends. One handler at a time.
    using KeyHandler = std::function<void(std::string_view id, KeyEvent)>;
    void on_keys(KeyHandler handler);

    // `back` runs on the main loop each time the service's name has an owner again after it had
    // none: the Shell forgets what it was asked when it disables the extension, as it does while
    // the screen is locked, or restarts. One at a time.
    void on_service_back(std::function<void()> back);

    // Asks for the caller's window titled `title` to be kept above all, on every workspace and
    // never focused; `done` hears the answer on the main loop (not after the client ended).
    void keep_overlay(const std::string& title, std::function<void(Result<void>)> done);

  private:
    Client(GDBusConnection* bus, Service service);

    GDBusConnection* bus_;
    const Service service_;
    KeyHandler handler_;
    unsigned pressed_ = 0, released_ = 0;  // signal subscriptions
    std::function<void()> back_;
    unsigned watch_ = 0;              // of the service's name
    bool gone_ = false;               // since it was last seen
    std::shared_ptr<Client*> alive_;  // what answers on the main loop look up
};

}  // namespace tavrel::shell_extension
