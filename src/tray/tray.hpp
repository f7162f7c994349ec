#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tavrel::tray {

// One entry of the tray menu; an empty id is a separator.
struct TrayItem {
    std::string id;
    std::string text;
    bool enabled = true;

    friend bool operator==(const TrayItem&, const TrayItem&) = default;
};

// The menu for this version: the version (disabled), updates, history, notes and quit.
std::vector<TrayItem> tray_menu(std::string_view version);

// The tray icon with its menu. Main thread only; lives for the process.
class Tray {
  public:
    using Handler = std::function<void(std::string_view id)>;

    // Fails with "no bundled icon for the tray" when `icon` is not a file.
    static Result<Tray> build(const std::filesystem::path& icon, std::vector<TrayItem> items,
                              Handler handler);

  private:
    struct Parts;
    explicit Tray(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}
    std::shared_ptr<Parts> parts_;
};

}  // namespace tavrel::tray
