#pragma once

#include <functional>
#include <string_view>

#include "typing/typing.hpp"

// Typing on KDE Plasma, whose compositor (KWin) offers no virtual keyboard: through the desktop
// portal's remote desktop, or, where the portal is missing or refuses, through KWin's fake input
// (org_kde_kwin_fake_input, which KWin hands only to a program a desktop file names by its
// path). Both press keys of the user's current layout, so a character the layout lacks cannot be
// typed: it is left out, never replaced by another, and reported.
namespace tavrel::typing {

// Called on the typing worker's thread, once per call that left characters out, with each of
// them once, in the order they first came, separated by spaces ("ö é € 日 本").
using MissingCharacters = std::function<void(std::string_view missing_characters)>;

// insert_text and retype as the other backends pace them. The way of typing and the layout's
// keymap are found at the first call and kept for the next ones; they are found again once the
// portal's session closed or the compositor no longer answers. Called from one thread only.
Keyboard remote_desktop(MissingCharacters report);

}  // namespace tavrel::typing
