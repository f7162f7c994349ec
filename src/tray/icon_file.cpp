/*
 * Copies an icon out of the program's registered resources to a file on disk and returns that
 * file's path.
 */
#include "tray/icon_file.hpp"

#include <fstream>

#include <gio/gio.h>

namespace tavrel::tray {

Result<std::filesystem::path> icon_file(const char* resource, const std::filesystem::path& dir) {
    g_autoptr(GBytes) bytes =
        g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) return fail("no bundled icon for the tray");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / "tavrel.png";
    gsize size = 0;
    // The pointer belongs to `bytes`, which stays alive until the function returns, so the write
    // can use it without a copy.
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::ofstream(file, std::ios::binary).write(data, static_cast<std::streamsize>(size));
    return file;
}

}  // namespace tavrel::tray
