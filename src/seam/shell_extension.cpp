#include "seam/shell_extension.hpp"

#include <optional>
#include <string>

#include "seam/chosen_text.hpp"
#include "shell_extension/client.hpp"
#include "util/log.hpp"

namespace tavrel::seam {

Seam read_shell_extension(const shell_extension::Client& shell) {
    Seam seam;
    if (auto focused = shell.focused_window()) {
        seam.app =
            focused->app_id.empty() ? std::move(focused->wm_class) : std::move(focused->app_id);
        seam.title = std::move(focused->title);
    } else {
        log::program().warn("the focused window: {}", focused.error().chain());
    }
    seam.clipboard = chosen_text([&shell](Selection which) -> std::optional<std::string> {
        if (which != Selection::Primary) return std::nullopt;
        auto text = shell.primary_selection();
        if (!text) {
            log::program().warn("the primary selection: {}", text.error().chain());
            return std::nullopt;
        }
        return std::move(*text);
    });
    return seam;
}

}  // namespace tavrel::seam
