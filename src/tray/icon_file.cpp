#include "tray/icon_file.hpp"

#include <string_view>

#include <gio/gio.h>

#include "util/files.hpp"

namespace tavrel::tray {

Result<std::filesystem::path> icon_file(const char* resource, const std::filesystem::path& dir) {
    using std::filesystem::perms;
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return fail("no bundled icon for the tray");
    const auto file = dir / "tavrel.png";
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The tray host shows whatever the file holds: only the user may change it.
    Result<void> written = files::make_directories(dir, perms::owner_all);
    if (written) {
        written = files::replace_file(
            file, std::string_view(data, size),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    }
    if (!written) return fail("writing the tray's icon", written.error());
    return file;
}

}  // namespace tavrel::tray
