/*
 * Sets up two private buses, the settings and a headless Shell, then drives them through
 * command-line tools whose printed output decides success. start() points this process's
 * environment at the private session bus, so gdbus calls made later reach this Shell, and the
 * destructor puts the old values back. That environment belongs to the whole process, so two
 * instances alive at once would redirect each other's calls. Settings commands go through run(),
 * which adds the run's own home, while eval() and input() call the bus directly.
 */
#include "support/gnome_shell.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace tavrel::test {
namespace {

constexpr const char* tavrel_uuid = "tavrel@tavrel.example";
constexpr const char* tavrel_schema = "org.gnome.shell.extensions.tavrel";
constexpr const char* input_call =
    "gdbus call --session -d example.tavrel.test.Input -o /example/tavrel/test/Input -m "
    "example.tavrel.test.Input.";
constexpr unsigned left_button = 1;  // Clutter's numbering

// `text` as one word of a shell command.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string number(double value) {
    // Prints six decimals, so 640 becomes 640.000000 and finer fractions are rounded.
    return std::to_string(value);
}

}  // namespace

Result<std::unique_ptr<HeadlessGnome>> HeadlessGnome::start(
    const std::vector<std::filesystem::path>& extensions, const std::filesystem::path& program) {
    // The constructor is private, out of make_unique's reach. Each failed return below destroys
    // this object, and with it whatever was started or changed so far.
    std::unique_ptr<HeadlessGnome> gnome(new HeadlessGnome);
    const std::filesystem::path& folder = gnome->folder_.path();
    chmod(folder.c_str(), 0700);
    // Recorded before the first setenv below, so that a start that fails halfway still restores
    // them. A variable that was not set is kept as nullopt, apart from one set to an empty string.
    for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE",
                             "XDG_CURRENT_DESKTOP"}) {
        const char* value = std::getenv(name);
        // Only the pointer to the name is stored, which stays valid because the names are string
        // literals.
        gnome->previous_.emplace_back(name,
                                      value ? std::optional<std::string>(value) : std::nullopt);
    }

    // The settings' writer is started by the bus: it takes the home from the bus's environment.
    const auto bus = [&] {
        return std::make_unique<Child>(std::vector<std::string>{
            "env", "HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + folder.string(),
            "XDG_CONFIG_HOME=" + (folder / ".config").string(), "dbus-daemon", "--session",
            "--nofork", "--print-address={fd}"});
    };
    gnome->bus_ = bus();
    gnome->system_bus_ = bus();
    if (gnome->bus_->ready().empty() || gnome->system_bus_->ready().empty()) {
        return fail("the buses did not start");
    }
    // The gsettings calls below inherit this address, so the bus has to be up before any setting
    // is written.
    setenv("DBUS_SESSION_BUS_ADDRESS", gnome->bus_->ready().c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);

    std::vector<std::filesystem::path> all = extensions;
    all.emplace_back(TAVREL_GNOME_TEST_EXTENSION);
    const std::filesystem::path installed = folder / ".local/share/gnome-shell/extensions";
    std::string uuids;
    for (const auto& extension : all) {
        // The folder's last path component serves as the uuid here, in the list of enabled
        // extensions and in the state query below. A path ending in a slash has an empty
        // filename() and would not do.
        const std::filesystem::path target = installed / extension.filename();
        std::filesystem::create_directories(target);
        std::filesystem::copy(extension, target, std::filesystem::copy_options::recursive);
        // run() hands back only text, so `&& echo ok` turns success into output and an empty
        // answer means failure.
        if (std::filesystem::exists(target / "schemas") &&
            gnome->run("glib-compile-schemas " + quoted(target / "schemas") + " && echo ok")
                .empty()) {
            return fail("the schemas of " + extension.filename().string() + " did not compile");
        }
        // Folders a and b give 'a', 'b', which the brackets below make into the list ['a', 'b'].
        uuids += (uuids.empty() ? "'" : ", '") + extension.filename().string() + "'";
    }
    const std::vector<std::pair<std::string, std::string>> settings{
        {"org.gnome.shell enabled-extensions", "[" + uuids + "]"},
        {"org.gnome.shell welcome-dialog-last-shown-version", "'43.9'"},
        // The pointer's corner opens the overview.
        {"org.gnome.desktop.interface enable-hot-corners", "false"},
        // The window menu's Alt+Space, freed as a user frees it for Tavrel's talk key: before the
        // Shell starts, as it binds a key freed later only a moment after the setting changes.
        {"org.gnome.desktop.wm.keybindings activate-window-menu", "@as []"},
    };
    for (const auto& [key, value] : settings) {
        if (gnome->run("gsettings set " + key + " " + quoted(value) + " && echo ok").empty()) {
            return fail("setting " + key);
        }
    }
    // The `program` key belongs to the schema of Tavrel's own extension, so it is set only when
    // that extension was among those installed.
    if (std::filesystem::exists(installed / tavrel_uuid)) {
        // set() inserts the value into its command as it stands, so the path is quoted here to
        // stay one word.
        if (!gnome->set(tavrel_schema, "program", quoted(program.string()))) {
            return fail("setting the program Tavrel's extension answers");
        }
    }

    // The second bus is named as the system bus for the Shell alone; this process and its tools
    // keep their own. The session bus reaches the Shell through the inherited environment.
    gnome->shell_ = std::make_unique<Process>(
        std::vector<std::string>{
            "env", "HOME=" + folder.string(), "XDG_RUNTIME_DIR=" + folder.string(),
            "XDG_CONFIG_HOME=" + (folder / ".config").string(),
            "DBUS_SYSTEM_BUS_ADDRESS=" + gnome->system_bus_->ready(), "gnome-shell", "--headless",
            "--wayland", "--no-x11", "--wayland-display", "wayland-gnome", "--virtual-monitor",
            "1280x720"},
        ProcessOptions{
            .input_file = {}, .keep_fd = -1, .output_file = (folder / "shell.log").string()});
    // Up once every extension is enabled (state 1); one in error (3) will not become so.
    for (const auto& extension : all) {
        const std::string info =
            "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m "
            "org.gnome.Shell.Extensions.GetExtensionInfo " +
            quoted(extension.filename().string()) + " 2>/dev/null";
        // Each extension has up to 30 seconds of its own. On failure the query runs once more, so
        // that the error shows the state it was left in.
        if (!wait_until([&] { return output_of(info).contains("'state': <1.0>"); },
                        std::chrono::seconds(30))) {
            return fail("the Shell did not enable " + extension.filename().string(),
                        Error(output_of(info) + "\n" + gnome->log()));
        }
    }
    // The session's start ends in the overview, where no window takes the focus.
    const auto desktop = [&] {
        // The last expression is the script's result. While the Shell is starting up, the script
        // only answers true; afterwards each poll asks again for the overview to hide, and the
        // answer is false once it is neither visible nor moving.
        auto visible = gnome->eval(
            "const main = imports.ui.main; if (!main.layoutManager._startingUp) "
            "main.overview.hide(); main.layoutManager._startingUp || main.overview.visible || "
            "main.overview.animationInProgress");
        return visible && *visible == "false";
    };
    if (!wait_until(desktop, std::chrono::seconds(10))) {
        return fail("the Shell stayed in the overview", Error(gnome->log()));
    }
    // A whole path lets clients find the socket without XDG_RUNTIME_DIR, which this process leaves
    // as it was.
    setenv("WAYLAND_DISPLAY", (folder / "wayland-gnome").c_str(), 1);
    return gnome;
}

HeadlessGnome::~HeadlessGnome() {
    // The Shell goes first, while its buses and folder still exist. Those are destroyed after this
    // body in reverse order of declaration, the folder last.
    shell_.reset();
    for (const auto& [name, value] : previous_) {
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
}

std::string HeadlessGnome::run(const std::string& command) const {
    const std::string& home = folder_.path().string();
    // The inner sh makes the variables hold for all of `command`; written straight before `a && b`
    // they would reach only a.
    return output_of("HOME=" + quoted(home) + " XDG_RUNTIME_DIR=" + quoted(home) +
                     " XDG_CONFIG_HOME=" + quoted(home + "/.config") + " sh -c " + quoted(command));
}

Result<void> HeadlessGnome::set(const std::string& schema, const std::string& key,
                                const std::string& value) {
    // An extension's schema is compiled into its own folder.
    std::string schemas;
    for (const auto& entry : std::filesystem::directory_iterator(
             folder_.path() / ".local/share/gnome-shell/extensions")) {
        // The schema's file is named after its id, which tells whose folder holds it. For a schema
        // that no extension brings, the option stays out and gsettings looks in its usual places.
        if (std::filesystem::exists(entry.path() / "schemas" / (schema + ".gschema.xml"))) {
            schemas = " --schemadir " + quoted(entry.path() / "schemas");
        }
    }
    const std::string done =
        run("gsettings" + schemas + " set " + schema + " " + key + " " + value + " && echo ok");
    if (done.empty()) return fail("setting " + schema + " " + key);
    return {};
}

Result<std::string> HeadlessGnome::eval(const std::string& script) {
    const std::string reply = output_of(
        "gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m "
        "org.gnome.Shell.Eval " +
        quoted(script));
    // (true, 'RESULT')
    if (!reply.starts_with("(true, "))
        return fail("the Shell did not run the script", Error(reply));
    // Without a quote, find() gives npos and adding 1 wraps to 0, which the next line catches. For
    // (true, 'false') start is 8 and end 13, so the five characters between them are returned.
    const std::size_t start = reply.find('\'') + 1, end = reply.rfind('\'');
    if (start == 0 || end == std::string::npos || end < start) return std::string();
    return reply.substr(start, end - start);
}

Result<void> HeadlessGnome::lock_screen(bool locked) {
    const char* const change = locked ? "pushMode" : "popMode";
    // The script reads the mode back after changing it, so one call both switches and confirms.
    auto mode = eval(std::string("imports.ui.main.sessionMode.") + change +
                     "('unlock-dialog'); imports.ui.main.sessionMode.currentMode");
    if (!mode) return std::unexpected(mode.error());
    // Results are JSON, so a string arrives with its double quotes and is compared with them.
    if (*mode != (locked ? "\"unlock-dialog\"" : "\"user\"")) {
        return fail("the Shell's session mode is " + *mode);
    }
    return {};
}

bool HeadlessGnome::input_method_focused() {
    // A failed evaluation counts as no focus, so this can be polled.
    return eval("imports.ui.main.inputMethod.currentFocus !== null").value_or("") == "true";
}

Result<void> HeadlessGnome::input(const std::string& call) {
    // gdbus prints () even for a method that returns nothing, so no output at all means the call
    // failed. `call` starts with the method's name, which completes the prefix: "Key 97 true"
    // calls Key with two arguments.
    if (output_of(input_call + call).empty()) return fail("the tests' extension refused " + call);
    return {};
}

Result<void> HeadlessGnome::press_key(unsigned keyval, bool pressed) {
    return input("Key " + std::to_string(keyval) + (pressed ? " true" : " false"));
}

Result<void> HeadlessGnome::click_at(double x, double y,
                                     std::optional<std::pair<double, double>> drag_to) {
    const std::string button = "Button " + std::to_string(left_button);
    // The order makes the gesture: the pointer is in place before the press, and a drag's second
    // move falls between press and release. The first step that fails ends it and its error is
    // returned.
    if (auto moved = input("MoveTo " + number(x) + " " + number(y)); !moved) return moved;
    if (auto down = input(button + " true"); !down) return down;
    if (drag_to) {
        if (auto moved = input("MoveTo " + number(drag_to->first) + " " + number(drag_to->second));
            !moved) {
            return moved;
        }
    }
    return input(button + " false");
}

Result<void> HeadlessGnome::screenshot(const std::filesystem::path& png) const {
    // The two false arguments leave the pointer out of the picture and skip the flash.
    const std::string reply = output_of(
        "gdbus call --session -d org.gnome.Shell.Screenshot -o "
        "/org/gnome/Shell/Screenshot -m org.gnome.Shell.Screenshot.Screenshot false "
        "false " +
        quoted(png.string()));
    if (!reply.starts_with("(true,")) return fail("the Shell took no screenshot", Error(reply));
    return {};
}

std::string HeadlessGnome::log() const {
    const std::string text = read_file(folder_.path() / "shell.log");
    // Keeps the end, where the latest messages are: of 5000 bytes the first 1000 are dropped. A
    // log that cannot be read gives empty text.
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

}  // namespace tavrel::test
