#pragma once

#include <gtk/gtk.h>

#include "util/error.hpp"
#include "webshell/shell.hpp"

// The program's menu on the vesk, for desktops without a tray: its right button or a long
// press opens it. Main thread only.
namespace tavrel::windows {

// Makes `menu` the one the vesk opens: the program's menu, shared with the tray. "no main
// window" when there is none.
Result<void> attach_vesk_menu(webshell::Shell& shell, GtkMenu* menu);

// Pops the vesk's menu up at (x, y), in CSS pixels from the vesk window's top-left: where the
// page saw the pointer. "no menu on the vesk" when none is attached.
Result<void> open_vesk_menu(webshell::Shell& shell, double x, double y);

}  // namespace tavrel::windows
