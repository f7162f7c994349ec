#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// The rule every selection reader follows, whatever the desktop carries the selections over.
namespace tavrel::seam {

enum class Selection { Primary, Clipboard };

// More than anyone selects, and far more than the 20 000 characters that are sent.
inline constexpr std::size_t max_selection_bytes = 4 << 20;

// What a reader hands over for one selection: its bytes, nothing when it has no owner, no text,
// or the owner failed or did not finish in time.
using SelectionReader = std::function<std::optional<std::string>(Selection)>;

// The primary selection's text if it holds any non-whitespace character (taken as it is, not
// trimmed), else the clipboard's, else empty; ill-formed UTF-8 repaired and cut to its first
// 20 000 characters. The clipboard is read only when the primary selection is not taken.
std::string chosen_text(const SelectionReader& read);

}  // namespace tavrel::seam
