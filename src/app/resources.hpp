#pragma once

#include "webshell/own_pages.hpp"

// What is compiled into the program besides its code: the vesk page with its assets, and the
// application icon.
namespace tavrel::app {

// The vesk page, served at tavrel://localhost/.
webshell::OwnPages own_pages();

// The icon in the program's resources, once register_assets() has run.
inline constexpr const char* icon_resource = "/tavrel/data/icons/tavrel.png";

// Makes the icon findable and the default icon of every window. Needs GTK initialised.
void register_assets();

}  // namespace tavrel::app
