#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "util/error.hpp"

namespace tavrel::tray {

// One entry of the menu; an empty id is a separator. A check item shows a state of its own.
struct TrayItem {
    std::string id;
    std::string text;
    bool enabled = true;
    bool check = false;

    friend bool operator==(const TrayItem&, const TrayItem&) = default;
};

// The items as one toolkit menu, whose chosen item goes to the handler by id: the tray shows
// it, and a window may pop the same menu up where the pointer is. Main thread only; copies
// share the menu.
class Menu {
  public:
    using Handler = std::function<void(std::string_view id)>;
    // The state a check item shows: asked as the menu is built, after the item is chosen and
    // whenever the menu opens, so that it shows what is true, not what was clicked.
    using Checked = std::function<bool(std::string_view id)>;

    Menu(const std::vector<TrayItem>& items, Handler handler, Checked checked = {});

    GtkMenu* gtk() const;

  private:
    struct Parts;
    std::shared_ptr<Parts> parts_;
};

// The StatusNotifier watcher through which tray hosts show icons; the session bus has no owner
// of this name where only an XEmbed tray, or nothing, would show the tray.
inline constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";

// Who the icon stands for: the indicator's id, unique on the session, and its title, which
// hosts show as its tooltip.
struct Indicator {
    std::string id;
    std::string title;
};

// The tray icon with its menu. Main thread only; lives for the process.
class Tray {
  public:
    // `unseen` is called once, the first time the session bus has no watcher while no XEmbed
    // tray owns the screen's system-tray selection: then nothing shows the icon. Fails with
    // "no bundled icon for the tray" when `icon` is not a file.
    static Result<Tray> build(const Indicator& indicator, const std::filesystem::path& icon,
                              Menu menu, std::function<void()> unseen);

    const Menu& menu() const;

  private:
    struct Parts;
    explicit Tray(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}
    std::shared_ptr<Parts> parts_;
};

}  // namespace tavrel::tray
