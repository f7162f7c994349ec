// The Debian packages as `make deb` makes them: what they hold and need, their desktop files, and
// the program and the local server run from them, both extracted into one private root.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "app/config.hpp"
#include "support/display_fixture.hpp"
#include "support/process.hpp"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace config = app::config;

const std::string id(config::identifier);
const fs::path program_deb =
    fs::path(TAVREL_PACKAGE_DIR) / fmt::format("tavrel_{}_amd64.deb", config::version);
const fs::path server_deb =
    fs::path(TAVREL_PACKAGE_DIR) / fmt::format("tavrel-server_{}_all.deb", config::version);

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Outcome {
    int status;
    std::string output;  // standard output and error
};

// A command of this file's own making, through the shell.
Outcome run(const std::string& command) {
    Outcome result{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.output.append(buffer, n);
    }
    result.status = pclose(pipe);
    return result;
}

std::string field(const fs::path& deb, const std::string& name) {
    std::string value = run(fmt::format("dpkg-deb -f '{}' {}", deb.string(), name)).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// What `dpkg-deb -c` lists, directories left out: path → "mode owner" and, for a link, its
// target. A directory that leads to no file is listed as "empty directory".
std::map<std::string, std::string> contents(const fs::path& deb) {
    const std::regex entry(R"(^(\S+) (\S+) +\d+ \S+ \S+ \.(/\S*)(?: -> (\S+))?$)");
    std::map<std::string, std::string> found;
    std::set<std::string> directories;
    std::istringstream listing(run(fmt::format("dpkg-deb -c '{}'", deb.string())).output);
    for (std::string line; std::getline(listing, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, entry)) {
            found["unread: " + line] = "";
        } else if (m[1].str()[0] == 'd') {
            directories.insert(m[3]);
        } else {
            found[m[3]] = m[1].str() + " " + m[2].str() + (m[4].matched ? " -> " + m[4].str() : "");
        }
    }
    for (const auto& d : directories) {
        const auto next = found.lower_bound(d);
        if (next == found.end() || !next->first.starts_with(d)) found[d] = "empty directory";
    }
    return found;
}

// The width and height a PNG file's header gives, 0 × 0 when it is none.
std::pair<int, int> png_size(const fs::path& file) {
    const std::string bytes = read(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto at = [&](std::size_t i) {
        int v = 0;
        for (std::size_t k = i; k < i + 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes[k]);
        return v;
    };
    return {at(16), at(20)};
}

// Where the sign-in window is on the screen, once it shows.
std::optional<std::pair<int, int>> signin_corner() {
    const Outcome found =
        run("xdotool search --onlyvisible --name 'sign in' getwindowgeometry --shell");
    std::smatch at;
    if (found.status != 0 ||
        !std::regex_search(found.output, at, std::regex("X=(\\d+)\nY=(\\d+)"))) {
        return std::nullopt;
    }
    return std::make_pair(std::stoi(at[1]), std::stoi(at[2]));
}

constexpr int icon_sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The id of the item labelled `label` in a dbusmenu layout ((ia{sv}av)), or -1.
int menu_item_id(GVariant* layout, std::string_view label) {
    gint32 id = -1;
    g_autoptr(GVariant) properties = nullptr;
    g_autoptr(GVariant) children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    const char* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && text == label) return id;
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
        g_autoptr(GVariant) child = g_variant_get_variant(boxed);
        if (const int found = menu_item_id(child, label); found >= 0) return found;
    }
    return -1;
}

// Chooses the item labelled `label` in the tray menu that process `pid` exports on the session
// bus, as a panel does when the user clicks it. False while no such menu is there.
bool choose_in_tray_menu(pid_t pid, std::string_view label) {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const auto call = [&](const char* dest, const char* path, const char* interface,
                          const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(bus, dest, path, interface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    };
    g_autoptr(GVariant) names = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "ListNames", nullptr);
    if (!names) return false;
    g_autoptr(GVariantIter) each = nullptr;
    g_variant_get(names, "(as)", &each);
    for (const char* name = nullptr; g_variant_iter_loop(each, "&s", &name);) {
        g_autoptr(GVariant) owner =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", g_variant_new("(s)", name));
        guint32 owner_pid = 0;
        if (!owner || (g_variant_get(owner, "(u)", &owner_pid), owner_pid != guint32(pid))) {
            continue;
        }
        const char* menu = "/org/ayatana/NotificationItem/vesk/Menu";
        g_autoptr(GVariant) layout =
            call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!layout) continue;
        g_autoptr(GVariant) root = g_variant_get_child_value(layout, 1);
        const int id = menu_item_id(root, label);
        if (id < 0) continue;
        g_autoptr(GVariant) done =
            call(name, menu, "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        return done != nullptr;
    }
    return false;
}

class Packages : public testing::Test {
  protected:
    // Both packages in one root, as the system would have them under /.
    static inline fs::path root;

    static void SetUpTestSuite() {
        root = fs::temp_directory_path() / fmt::format("tavrel-package-{}", getpid());
        fs::create_directories(root);
        for (const auto& deb : {program_deb, server_deb}) {
            run(fmt::format("dpkg-deb -x '{}' '{}'", deb.string(), root.string()));
        }
    }
    static void TearDownTestSuite() { fs::remove_all(root); }

    void SetUp() override {
        for (const auto& deb : {program_deb, server_deb}) {
            ASSERT_TRUE(fs::exists(deb)) << deb << " is missing: the package_build test makes it";
        }
    }
};

TEST_F(Packages, HoldTheirFilesAndNothingElse) {
    std::map<std::string, std::string> program{
        {"/usr/bin/tavrel", "-rwxr-xr-x root/root"},
        {"/usr/share/applications/" + id + ".desktop", "-rw-r--r-- root/root"},
        {"/usr/share/metainfo/" + id + ".metainfo.xml", "-rw-r--r-- root/root"},
    };
    for (int size : icon_sizes) {
        program[fmt::format("/usr/share/icons/hicolor/{0}x{0}/apps/{1}.png", size, id)] =
            "-rw-r--r-- root/root";
    }
    for (const char* file :
         {"metadata.json", "extension.js", "interface.xml",
          "schemas/org.gnome.shell.extensions.tavrel.gschema.xml", "schemas/gschemas.compiled"}) {
        program[std::string("/usr/share/gnome-shell/extensions/tavrel@tavrel.example/") + file] =
            "-rw-r--r-- root/root";
    }
    std::map<std::string, std::string> server{
        {"/usr/bin/tavrel-server", "lrwxrwxrwx root/root -> ../share/tavrel-server/tavrel-server"},
        {"/usr/share/tavrel-server/tavrel-server", "-rwxr-xr-x root/root"},
        {"/usr/lib/systemd/user/tavrel-server.service", "-rw-r--r-- root/root"},
    };
    for (const auto& file :
         fs::directory_iterator(fs::path(TAVREL_SOURCE_DIR) / "server" / "tavrel_server")) {
        if (file.path().extension() != ".py") continue;
        server["/usr/share/tavrel-server/tavrel_server/" + file.path().filename().string()] =
            "-rw-r--r-- root/root";
    }
    EXPECT_EQ(contents(program_deb), program);
    EXPECT_EQ(contents(server_deb), server);
}

TEST_F(Packages, NameTheirVersionArchitectureAndDependencies) {
    const struct {
        const fs::path& deb;
        const char *name, *architecture;
        std::vector<std::string> depends;
    } cases[] = {
        // Worked out from the program's libraries, with their versions.
        {program_deb,
         "tavrel",
         "amd64",
         {"libwebkit2gtk-4.1-0 (>= ", "libgtk-3-0 (>= ", "libayatana-appindicator3-1 (>= ",
          "libasound2 (>= ", "libsodium23 (>= ", "libssl3 (>= ", "libxdo3 (>= ", "libc6 (>= ",
          // the Wayland backends
          "libgtk-layer-shell0 (>= ", "libwayland-client0 (>= ", "libxkbcommon0 (>= "}},
        {server_deb,
         "tavrel-server",
         "all",
         {"python3, ", "python3-aiohttp, ", "python3-pocketsphinx, ", "pocketsphinx-en-us, ",
          "espeak-ng, ", "sox"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field(c.deb, "Package"), c.name);
        EXPECT_EQ(field(c.deb, "Version"), config::version);
        EXPECT_EQ(field(c.deb, "Architecture"), c.architecture);
        const std::string depends = field(c.deb, "Depends");
        for (const auto& d : c.depends) EXPECT_TRUE(depends.contains(d)) << d << " in " << depends;
    }
}

TEST_F(Packages, TheDesktopEntryAndMetainfoPassTheirValidatorsAndNameTheIcons) {
    const fs::path share = root / "usr" / "share";
    const fs::path desktop = share / "applications" / (id + ".desktop");
    const fs::path metainfo = share / "metainfo" / (id + ".metainfo.xml");
    const Outcome entry = run(fmt::format("desktop-file-validate '{}'", desktop.string()));
    EXPECT_TRUE(entry.status == 0 && entry.output.empty()) << entry.output;
    const Outcome meta = run(fmt::format("appstreamcli validate --no-net '{}'", metainfo.string()));
    EXPECT_EQ(meta.status, 0) << meta.output;

    const std::string text = read(desktop);
    for (const char* line : {"\nExec=/usr/bin/tavrel\n",
                             "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
                             "org_kde_plasma_window_management\n",
                             "\nCategories=Utility;Accessibility;\n", "\nStartupNotify=false\n",
                             "\nTerminal=false\n"}) {
        EXPECT_TRUE(text.contains(line)) << line << " in " << text;
    }
    std::smatch icon;
    ASSERT_TRUE(std::regex_search(text, icon, std::regex("\nIcon=(.+)\n"))) << text;
    for (int size : icon_sizes) {
        const fs::path png =
            share / fmt::format("icons/hicolor/{0}x{0}/apps/{1}.png", size, icon[1].str());
        EXPECT_EQ(png_size(png), std::make_pair(size, size)) << png;
    }
    const std::string info = read(metainfo);
    for (const std::string& part :
         {"<id>" + id + "</id>", "<launchable type=\"desktop-id\">" + id + ".desktop</launchable>",
          fmt::format("<release version=\"{}\"", config::version)}) {
        EXPECT_TRUE(info.contains(part)) << part << " in " << info;
    }
}

// What the compiler or the build left in the program: a path there would break once the
// checkout is gone.
TEST_F(Packages, TheProgramNamesNoPathOfTheSourceOrBuildTrees) {
    const std::string program = read(root / "usr" / "bin" / "tavrel");
    ASSERT_GT(program.size(), 1'000'000u);
    for (const char* tree : {TAVREL_SOURCE_DIR, TAVREL_PACKAGE_DIR, TAVREL_BUILD_DIR}) {
        EXPECT_FALSE(program.contains(tree)) << tree;
    }
}

// The server's user unit, as the package installs it.
const fs::path server_unit = "usr/lib/systemd/user/tavrel-server.service";
const std::string packaged_server = "/usr/bin/tavrel-server";

// The unit's ExecStart line, empty when it has none or more than one.
std::string exec_start(const std::string& unit) {
    const std::regex line("(^|\n)ExecStart=([^\n]*)");
    std::string found;
    for (std::sregex_iterator m(unit.begin(), unit.end(), line), end; m != end; ++m) {
        if (!found.empty()) return {};
        found = (*m)[2];
    }
    return found;
}

// A command line with the specifiers systemd expands for a user's manager: %h the home, %u the
// user, %U the user's id, %% a percent sign. Any other one is a fault here, not left for luck.
std::optional<std::string> expand_specifiers(const std::string& line, const std::string& home) {
    const passwd* user = getpwuid(getuid());
    const std::map<char, std::string> values{
        {'h', home}, {'u', user ? user->pw_name : ""}, {'U', std::to_string(getuid())}, {'%', "%"}};
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out += line[i];
            continue;
        }
        const auto value = i + 1 < line.size() ? values.find(line[i + 1]) : values.end();
        if (value == values.end()) return std::nullopt;
        out += value->second;
        ++i;
    }
    return out;
}

// The words of a command line without quotes (the unit's has none).
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The status line of the answer to a GET of `path` on 127.0.0.1:8080, empty when none came.
std::string status_line(const std::string& path) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(8080);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        const std::string request = fmt::format(
            "GET {} HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n", path);
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[512];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) answer.assign(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// systemd's own check of the unit, with the package's server standing where the package puts it
// (the check looks for the command on this system, where the package is not installed).
TEST_F(Packages, TheServersUserUnitPassesSystemdsCheck) {
    const std::string unit = read(root / server_unit);
    ASSERT_TRUE(exec_start(unit).starts_with(packaged_server + " ")) << unit;
    const fs::path dir = root / "unit-check";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    std::string checked = unit;
    checked.replace(checked.find("ExecStart=") + 10, packaged_server.size(),
                    (root / packaged_server.substr(1)).string());
    std::ofstream(dir / "tavrel-server.service") << checked;
    const Outcome verify = run(fmt::format(
        "XDG_RUNTIME_DIR='{0}' systemd-analyze --user verify '{0}/tavrel-server.service'",
        dir.string()));
    EXPECT_TRUE(verify.status == 0 && verify.output.empty()) << verify.output;
    EXPECT_TRUE(unit.contains("\n[Install]\nWantedBy=default.target\n")) << unit;
}

// Its ExecStart line run as the user's manager would run it: specifiers expanded for a user
// whose home is private to the test. The server listens where the program signs in, and keeps
// its state under the home's ~/.local/share/tavrel-server.
TEST_F(Packages, TheServersUserUnitStartsAListeningServer) {
    const fs::path home = root / "unit-home";
    fs::create_directories(home);
    const auto line = expand_specifiers(exec_start(read(root / server_unit)), home.string());
    ASSERT_TRUE(line) << "a specifier this test does not know";
    std::vector<std::string> argv = words(*line);
    ASSERT_FALSE(argv.empty());
    ASSERT_EQ(argv[0], packaged_server) << "a prefix or another command";
    argv[0] = (root / packaged_server.substr(1)).string();

    const char* own_home = getenv("HOME");
    const std::optional<std::string> saved =
        own_home ? std::optional<std::string>(own_home) : std::nullopt;
    setenv("HOME", home.c_str(), 1);
    test::ProcessOptions out;
    out.output_file = (root / "unit-server.log").string();
    test::Process server(argv, out);
    saved ? setenv("HOME", saved->c_str(), 1) : unsetenv("HOME");

    EXPECT_TRUE(test::wait_until(
        [&] {
            return read(root / "unit-server.log")
                .contains("tavrel-server listening on http://127.0.0.1:8080");
        },
        30s))
        << read(root / "unit-server.log");
    EXPECT_EQ(status_line("/connect"), "HTTP/1.1 200 OK");
    EXPECT_TRUE(fs::is_directory(home / ".local/share/tavrel-server"));
    EXPECT_FALSE(server.wait_exit(0ms)) << read(root / "unit-server.log");
}

// The program from the package against the server from the package, on the private display,
// with nothing of the checkout on their way: they come up, and the program shows the sign-in
// page the server serves.
TEST_F(Packages, TheExtractedProgramComesUpAgainstTheExtractedServer) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));  // for reading the screen
    const fs::path dir = root / "run";
    fs::create_directories(dir / "state");
    test::ProcessOptions server_out;
    server_out.output_file = (dir / "server.log").string();
    test::Process server({(root / "usr/bin/tavrel-server").string(), "--port", "0", "--state-dir",
                          (dir / "state").string()},
                         server_out);
    std::smatch port;
    const std::regex listening("listening on http://127\\.0\\.0\\.1:(\\d+)");
    std::string log;
    ASSERT_TRUE(test::wait_until(
        [&] { return std::regex_search(log = read(dir / "server.log"), port, listening); }, 30s))
        << log;

    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    setenv("TAVREL_SERVER", ("ws://127.0.0.1:" + port[1].str()).c_str(), 1);
    test::ProcessOptions program_out;
    program_out.output_file = (dir / "program.log").string();
    test::Process program({(root / "usr/bin/tavrel").string()}, program_out);
    auto says = [&](const fs::path& file, const std::string& text) {
        return test::wait_until([&] { return read(file).contains(text); }, 30s);
    };
    EXPECT_TRUE(says(dir / "program.log", fmt::format("[tavrel][INFO] {} {} starting",
                                                      config::product_name, config::version)));
    EXPECT_TRUE(says(dir / "program.log",
                     fmt::format("auth window at http://127.0.0.1:{}/signin", port[1].str())));
    // Without a session it shows the sign-in window by itself, with the server's page in it:
    // the page's background, where the engine would show its error page or a blank one.
    EXPECT_TRUE(says(dir / "program.log", "showing sign-in window"));
    // The package's manager updates it: the program never asks for a release.
    EXPECT_TRUE(says(dir / "program.log", "updates are off: this build has no release source"));
    EXPECT_TRUE(test::wait_until(
        [] {
            const auto corner = signin_corner();
            if (!corner) return false;
            const auto [r, g, b] = test::screen_pixel(corner->first + 8, corner->second + 8);
            return std::abs(r - 0xf6) <= 2 && std::abs(g - 0xf7) <= 2 && std::abs(b - 0xfb) <= 2;
        },
        10s));
    // Its data goes where the desktop entry's name says it belongs.
    EXPECT_TRUE(fs::exists(dir / "data" / id / "logs" / "Tavrel.log"));
    EXPECT_FALSE(program.wait_exit(0ms)) << read(dir / "program.log");
    if (HasFailure()) {
        ADD_FAILURE() << "program:\n"
                      << read(dir / "program.log") << "server:\n"
                      << read(dir / "server.log");
    }
}

// "Start at login" in the packaged program's menu, with a setting given to it: the entry it
// writes is valid, names the program for the desktop to look for, and its Exec, launched as the
// desktop launches it, starts the program with that setting although the launcher has none.
TEST_F(Packages, TheExtractedProgramsAutostartEntryStartsItWithItsSettings) {
    const fs::path dir = root / "autostart";
    const fs::path program_file = root / "usr" / "bin" / "tavrel";
    fs::create_directories(dir);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // Nothing listens there: the sign-in page never loads, which is not needed here.
    const std::map<std::string, std::string> settings{
        {"TAVREL_SERVER", "ws://127.0.0.1:9"},
        {"TAVREL_HOTKEY", "ctrl+alt+t"},
        // One the program does not read, with what the entry's format must escape.
        {"TAVREL_NOTE", "100%f a%%b \"q\" 'q' $HOME `x` \\ ; #"},
    };
    for (const auto& [name, value] : settings) setenv(name.c_str(), value.c_str(), 1);
    const fs::path entry = dir / "config" / "autostart" / (id + ".desktop");
    {
        test::ProcessOptions out;
        out.output_file = (dir / "first.log").string();
        test::Process program({program_file.string()}, out);
        ASSERT_TRUE(test::wait_until(
            [&] { return choose_in_tray_menu(program.pid(), "Start at login"); }, 30s))
            << read(dir / "first.log");
        ASSERT_TRUE(test::wait_until([&] { return fs::exists(entry); }, 10s))
            << read(dir / "first.log");
    }
    const std::string text = read(entry);
    const Outcome valid = run(fmt::format("desktop-file-validate '{}'", entry.string()));
    EXPECT_TRUE(valid.status == 0 && valid.output.empty()) << valid.output << text;
    EXPECT_TRUE(text.contains("\nTryExec=" + program_file.string() + "\n")) << text;

    // The launcher's own environment has neither setting: whatever the program gets, the entry
    // gave it.
    for (const auto& [name, value] : settings) unsetenv(name.c_str());
    g_autoptr(GDesktopAppInfo) app = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(app, nullptr) << text;
    const int log = open((dir / "second.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    GPid launched = 0;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_desktop_app_info_launch_uris_as_manager_with_fds(
        app, nullptr, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
        [](GDesktopAppInfo*, GPid pid, gpointer into) { *static_cast<GPid*>(into) = pid; },
        &launched, -1, log, log, &error))
        << error->message;
    close(log);
    ASSERT_GT(launched, 0);
    std::string environment;
    EXPECT_TRUE(test::wait_until(
        [&] {
            std::error_code failed;
            if (fs::read_symlink(fmt::format("/proc/{}/exe", launched), failed) != program_file) {
                return false;
            }
            environment = '\0' + read(fmt::format("/proc/{}/environ", launched));
            return true;
        },
        10s));
    for (const auto& [name, value] : settings) {
        EXPECT_TRUE(environment.contains('\0' + name + "=" + value + '\0')) << name << "\n" << text;
    }
    // It comes up with them, against the entry's server.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return read(dir / "second.log").contains("auth window at http://127.0.0.1:9/signin");
        },
        30s))
        << read(dir / "second.log");
    kill(launched, SIGTERM);
    waitpid(launched, nullptr, 0);
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace tavrel
