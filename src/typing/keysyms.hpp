#pragma once

#include <xkbcommon/xkbcommon.h>

namespace tavrel::typing {

// The keysym that makes `c`: Return for a newline (a field's line break, not a linefeed key), Tab
// for a tab; none for the few code points no key can make (noncharacters).
inline xkb_keysym_t keysym_of(char32_t c) {
    return c == U'\n' ? XKB_KEY_Return : xkb_utf32_to_keysym(c);
}

}  // namespace tavrel::typing
