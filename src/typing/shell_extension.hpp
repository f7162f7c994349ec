#pragma once

#include <memory>

#include "typing/remote_desktop.hpp"
#include "typing/typing.hpp"

namespace tavrel::shell_extension {
class Client;
}

// Typing on GNOME through the Shell extension: committed through the focused window's input
// method (any character), else pressed on the Shell's virtual keyboard, which leaves out what
// the layout lacks; those are reported as remote_desktop reports them.
namespace tavrel::typing {

// insert_text and retype; a retype deletes with Backspace the characters after the common start
// that reached the window (not those the Shell reported left out) and types the rest. Called
// from one thread only.
Keyboard shell_extension(std::shared_ptr<const shell_extension::Client> shell,
                         MissingCharacters report);

}  // namespace tavrel::typing
