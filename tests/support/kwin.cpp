/*
 * Starts a private session bus, KWin, portal-kde and the desktop portal in that order, waiting for
 * each because the later ones depend on it. The bus, the Wayland socket and the data folder are
 * passed on through this process's environment, which the destructor restores. Scripts reach KWin
 * as files in the run's folder, loaded over D-Bus, and what they print comes back only through
 * kwin.log. run_script() therefore watches that log for an end marker, and active_title() picks
 * its answer out of it.
 */
#include "support/kwin.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

namespace tavrel::test {
namespace {

constexpr const char* kwin_program = "/usr/bin/kwin_wayland";
constexpr const char* portal_kde_program =
    "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
constexpr const char* portal_program = "/usr/libexec/xdg-desktop-portal";

// A desktop file that names `program` by its path, with the protocols KWin restricts.
std::string trusted_entry(const std::filesystem::path& program) {
    return "[Desktop Entry]\nType=Application\nName=" + program.filename().string() +
           "\nExec=" + program.string() +
           "\nNoDisplay=true\n"
           "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n";
}

// Whether the portal answers on the bus with both interfaces the program uses.
bool portal_up() {
    // The first grep counts the lines that name either interface, and the second lets only a count
    // of exactly 2 through. With one interface missing the count is 1 and the output stays empty.
    return !output_of(
                "gdbus introspect --session -d org.freedesktop.portal.Desktop -o "
                "/org/freedesktop/portal/desktop 2>/dev/null | grep -c "
                "'org.freedesktop.portal.GlobalShortcuts\\|org.freedesktop.portal.RemoteDesktop' "
                "| grep -x 2")
                .empty();
}

// The portal's unique name on the bus; empty when there is none.
std::string portal_owner() {
    // The reply is kept as gdbus prints it, since callers only compare it or test whether it is
    // empty.
    return output_of(
        "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
        "org.freedesktop.DBus.GetNameOwner org.freedesktop.portal.Desktop 2>/dev/null");
}

}  // namespace

Result<std::unique_ptr<HeadlessKwin>> HeadlessKwin::start(
    const std::vector<std::filesystem::path>& trusted) {
    std::unique_ptr<HeadlessKwin> kwin(new HeadlessKwin);
    const std::filesystem::path& folder = kwin->folder_.path();
    chmod(folder.c_str(), 0700);
    std::filesystem::create_directories(folder / "share" / "applications");
    for (std::size_t i = 0; i < trusted.size(); ++i) {
        // The index keeps programs with the same file name apart: trusted-0.desktop,
        // trusted-1.desktop.
        write_file(
            folder / "share" / "applications" / ("trusted-" + std::to_string(i) + ".desktop"),
            trusted_entry(trusted[i]));
    }
    std::filesystem::copy_file(kwin_program, folder / "kwin_wayland");
    // Read before the first setenv below, so that every later return, failed or not, can restore
    // them; nullopt marks a variable that was not set.
    for (const char* name :
         {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME"}) {
        const char* value = std::getenv(name);
        kwin->previous_.emplace_back(name,
                                     value ? std::optional<std::string>(value) : std::nullopt);
    }

    kwin->bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address={fd}"});
    if (kwin->bus_->ready().empty()) return fail("the session bus did not start");
    setenv("DBUS_SESSION_BUS_ADDRESS", kwin->bus_->ready().c_str(), 1);
    // Has to be set before KWin starts, which inherits it and looks for the desktop files written
    // above in its applications folder.
    setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);

    const auto log = [&](const char* name) {
        return ProcessOptions{
            .input_file = {}, .keep_fd = -1, .output_file = (folder / name).string()};
    };
    // Compositing in OpenGL on the software rasterizer: with QPainter the screenshot effect
    // does not load.
    kwin->kwin_ = std::make_unique<Process>(
        std::vector<std::string>{
            "env", "XDG_RUNTIME_DIR=" + folder.string(), "HOME=" + folder.string(),
            "QT_QPA_PLATFORM=wayland-org.kde.kwin.qpa", "KWIN_COMPOSE=O2",
            "LIBGL_ALWAYS_SOFTWARE=1", "KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1",
            (folder / "kwin_wayland").string(), "--virtual", "--socket", "wayland-kwin", "--width",
            "1280", "--height", "720", "--no-lockscreen"},
        log("kwin.log"));
    // KWin creates its socket in the XDG_RUNTIME_DIR given above, so the file's appearance shows
    // that it has come up that far.
    const std::filesystem::path socket = folder / "wayland-kwin";
    if (!wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(30))) {
        return fail("KWin did not start", Error(kwin->logs()));
    }
    // The whole path spares clients XDG_RUNTIME_DIR, which stays unchanged in this process.
    // portal-kde below inherits the variable.
    setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    // portal-kde aborts without Qt's Wayland platform.
    kwin->portal_kde_ = std::make_unique<Process>(
        std::vector<std::string>{"env", "XDG_RUNTIME_DIR=" + folder.string(),
                                 "HOME=" + folder.string(), "QT_QPA_PLATFORM=wayland",
                                 portal_kde_program},
        log("portal-kde.log"));
    // Else the portal has the bus start another, which lacks the environment above and aborts.
    const auto named = [] {
        // NameHasOwner only asks; a call to the name itself could make the bus start the service.
        return output_of(
                   "gdbus call --session --dest org.freedesktop.DBus --object-path / "
                   "--method org.freedesktop.DBus.NameHasOwner "
                   "org.freedesktop.impl.portal.desktop.kde 2>/dev/null")
            .contains("true");
    };
    if (!wait_until(named, std::chrono::seconds(30))) {
        return fail("portal-kde did not come up", Error(kwin->logs()));
    }
    if (auto portal = kwin->start_portal(); !portal) return std::unexpected(portal.error());
    return kwin;
}

void HeadlessKwin::stop_portal() {
    // Owner and process id are read while the portal still runs, as the name may pass to another
    // process once ours ends.
    const std::string owner = portal_owner();
    // sed keeps just the digits: (uint32 4711,) becomes 4711. Any other reply prints nothing and
    // leaves the id empty.
    const std::string pid = output_of(
        "gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m "
        "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.portal.Desktop "
        "2>/dev/null | sed -n 's/.*uint32 \\([0-9]*\\).*/\\1/p'");
    portal_.reset();
    // The bus may have started one of its own before ours came up (a program of the session
    // asked for it, as GTK does for its settings), which then stayed the portal.
    if (!owner.empty() && portal_owner() == owner && !pid.empty()) kill(std::stoi(pid), SIGTERM);
    // The bus may start another at once for whoever asks next.
    wait_until([&] { return portal_owner() != owner; }, std::chrono::seconds(10));
}

Result<void> HeadlessKwin::start_portal() {
    const std::filesystem::path& folder = folder_.path();
    // Appended to: a restarted portal's log follows the first one's.
    const std::string log = (folder / "portal.log").string();
    // exec replaces the shell with env and then the portal, so the process held here is the portal
    // itself and not a shell around it.
    portal_ = std::make_unique<Process>(
        std::vector<std::string>{"sh", "-c",
                                 "exec env XDG_RUNTIME_DIR='" + folder.string() + "' " +
                                     portal_program + " >>'" + log + "' 2>&1"});
    if (!wait_until(portal_up, std::chrono::seconds(30))) {
        return fail("the desktop portal did not come up", Error(logs()));
    }
    return {};
}

HeadlessKwin::~HeadlessKwin() {
    // Ended in the reverse order of their start, each before what it relies on. The bus and then
    // the folder follow as members, after this body.
    portal_.reset();
    portal_kde_.reset();
    kwin_.reset();
    for (const auto& [name, value] : previous_) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

Result<void> HeadlessKwin::run_script(const std::string& script) {
    // A new number for each script keeps its marker from matching an earlier one in the same
    // growing log; the space before "done" keeps 1 apart from 11.
    const std::string name = "tavrel-test-" + std::to_string(++scripts_);
    const std::filesystem::path file = folder_.path() / (name + ".js");
    // The end marker tells when the script has run.
    write_file(file, script + "\nprint(\"" + name + " done\");\n");
    const std::string loaded = output_of(
        "dbus-send --session --print-reply=literal --dest=org.kde.KWin /Scripting "
        "org.kde.kwin.Scripting.loadScript string:'" +
        file.string() + "' string:" + name);
    // A successful load answers with the script's number as an int32; an error reply has none.
    if (!loaded.contains("int32 ")) return fail("KWin did not load the script", Error(loaded));
    // Starting the scripting engine runs what is loaded and not yet running.
    if (output_of("dbus-send --session --print-reply --dest=org.kde.KWin /Scripting "
                  "org.kde.kwin.Scripting.start")
            .empty()) {
        return fail("KWin did not run the script");
    }
    // A script that raises an error never reaches its marker, so it ends here as a timeout.
    const bool ran =
        wait_until([&] { return read_file(folder_.path() / "kwin.log").contains(name + " done"); },
                   std::chrono::seconds(5));
    // Unloaded even when the marker did not come, which is why `ran` is checked only afterwards.
    output_of(
        "dbus-send --session --print-reply --dest=org.kde.KWin /Scripting "
        "org.kde.kwin.Scripting.unloadScript string:" +
        name);
    if (!ran) return fail("KWin's script did not finish", Error(logs()));
    return {};
}

Result<void> HeadlessKwin::activate(const std::string& title) {
    // Serializing as JSON gives a valid script literal whatever the title holds: say "hi" becomes
    // "say \"hi\"". Success means that the script ran, even if no window has the title; of several
    // with the same title, the last in the list is activated last.
    return run_script(
        "for (const w of workspace.clientList()) {\n"
        "    if (w.caption == " +
        boost::json::serialize(boost::json::string(title)) + ") workspace.activeClient = w;\n}");
}

std::string HeadlessKwin::active_title() {
    // The log's length now marks where this call's output will begin, so that an answer from an
    // earlier call is not found instead.
    const std::size_t before = read_file(folder_.path() / "kwin.log").size();
    if (!run_script("print(\"active window: [\" + (workspace.activeClient ? "
                    "workspace.activeClient.caption : \"\") + \"]\");")) {
        // A failed script gives the same empty text as no active window.
        return {};
    }
    const std::string log = read_file(folder_.path() / "kwin.log").substr(before);
    const std::size_t at = log.find("active window: [");
    if (at == std::string::npos) return {};
    // 16 is the length of the marker "active window: [". For "active window: [Notes]" the title is
    // the five characters from there. Searching for the bracket together with the line's end keeps
    // a title such as "a] b" whole.
    const std::size_t start = at + 16;
    return log.substr(start, log.find("]\n", start) - start);
}

std::string HeadlessKwin::logs() const {
    std::string all;
    for (const char* name : {"kwin.log", "portal-kde.log", "portal.log"}) {
        const std::string text = read_file(folder_.path() / name);
        // Each log adds at most its last 3000 bytes; one that does not exist yet adds only its
        // heading.
        all += std::string("--- ") + name + "\n" +
               (text.size() > 3000 ? text.substr(text.size() - 3000) : text);
    }
    return all;
}

}  // namespace tavrel::test
