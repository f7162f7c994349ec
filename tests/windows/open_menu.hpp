#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include <gtk/gtk.h>

// The program's menu as the toolkit holds it while it is up, for the suites that open it.
namespace tavrel::test {

// The menu's item with this label; null when it has none.
GtkWidget* menu_item(GtkMenu* menu, std::string_view label);

enum class Whose { Ours, Any };

// A menu while it is up on the screen, found as the toolkit holds it: a menu inside a popup
// toplevel that is mapped; with Ours only one with the program's items, not the engine's own.
// Null while none is.
GtkMenu* open_menu(Whose whose = Whose::Ours);

// The middle of the menu's item with this label, on the screen.
std::optional<std::pair<int, int>> item_on_screen(GtkMenu* menu, std::string_view label);

}  // namespace tavrel::test
