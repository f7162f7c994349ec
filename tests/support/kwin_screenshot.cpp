/*
 * Has KWin capture the output over D-Bus and saves it as a PNG. The pixels come through a pipe,
 * read on a second thread, while the reply brings only their size, stride and format. Both must be
 * complete before the pixels are checked and converted.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "support/kwin.hpp"

namespace tavrel::test {
namespace {

// QImage's formats that KWin hands out: 32-bit words of 0xAARRGGBB.
constexpr std::uint32_t format_rgb32 = 4;
constexpr std::uint32_t format_argb32 = 5;
constexpr std::uint32_t format_argb32_premultiplied = 6;

std::uint32_t number(GVariant* results, const char* key) {
    // g_variant_lookup leaves the value alone when the key is missing or of another type, so it
    // stays 0, which the checks below refuse for the format and the width.
    std::uint32_t value = 0;
    g_variant_lookup(results, key, "u", &value);
    return value;
}

}  // namespace

Result<void> HeadlessKwin::screenshot(const std::filesystem::path& png) const {
    g_autoptr(GError) error = nullptr;
    // GLib's shared session bus connection would stay with the first address it was opened for; a
    // connection of its own follows the bus that the environment names now.
    g_autoptr(GDBusConnection) bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) return fail("reaching KWin's bus", Error(error->message));
    int pipe[2];
    // Close-on-exec keeps programs started meanwhile from inheriting the writing end, which would
    // hold back the reader's end of file.
    if (pipe2(pipe, O_CLOEXEC) != 0) return fail("making a pipe for the screenshot");
    // KWin writes the pixels as it answers; more than a pipe holds, so they are read meanwhile.
    std::string pixels;
    std::thread reading([&pixels, fd = pipe[0]] {
        char buffer[65536];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) pixels.append(buffer, n);
        close(fd);
    });
    // The list takes over the writing end, so dropping the list below closes it here.
    g_autoptr(GUnixFDList) fds = g_unix_fd_list_new_from_array(&pipe[1], 1);
    // The final 0 is an index into `fds`, not a descriptor, and the null pointer stands for an
    // empty set of options.
    g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
        g_variant_new("(iiuua{sv}h)", 0, 0, 1280u, 720u, nullptr, 0), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr, nullptr, &error);
    // KWin holds its own copy of the writing end; the reader ends when KWin closes it.
    g_clear_object(&fds);
    // Joined before any return, since destroying a thread still joinable terminates the program.
    reading.join();
    if (reply == nullptr) return fail("KWin took no screenshot", Error(error->message));
    g_autoptr(GVariant) results = g_variant_get_child_value(reply, 0);
    const std::uint32_t width = number(results, "width"), height = number(results, "height"),
                        stride = number(results, "stride"), format = number(results, "format");
    if (format != format_rgb32 && format != format_argb32 &&
        format != format_argb32_premultiplied) {
        return fail("KWin's screenshot is in format " + std::to_string(format));
    }
    // The product is taken in size_t, beyond 32 bits. A stride of 5120 and 720 rows need 3,686,400
    // bytes.
    if (width == 0 || pixels.size() < std::size_t{stride} * height) {
        return fail("KWin's screenshot came short");
    }
    g_autoptr(GdkPixbuf) image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* out = gdk_pixbuf_get_pixels(image);
    const int out_stride = gdk_pixbuf_get_rowstride(image);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t word;
            // Rows are found by their stride, which may exceed width * 4. memcpy is used because
            // the bytes need not be aligned for a 32-bit read.
            std::memcpy(&word, pixels.data() + y * stride + x * 4, 4);
            guchar* p = out + y * out_stride + x * 3;
            // The word 0xFF336699 gives the bytes 33, 66, 99; the top byte, alpha, is dropped.
            p[0] = (word >> 16) & 0xff;
            p[1] = (word >> 8) & 0xff;
            p[2] = word & 0xff;
        }
    }
    if (!gdk_pixbuf_save(image, png.c_str(), "png", &error, nullptr)) {
        return fail("saving KWin's screenshot", Error(error->message));
    }
    return {};
}

}  // namespace tavrel::test
