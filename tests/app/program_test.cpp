// The real program under the private X display: what start-up reports, and what it leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pango/pango.h>

#include "app/notification_server.hpp"
#include "support/display_fixture.hpp"
#include "support/held_key.hpp"
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace tavrel {
namespace {

using namespace std::chrono_literals;

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program with some variables set, its output in files of its own. Its data and
// runtime directories are its own too, unless `env` names others. It is given `arguments`, and
// `in_child` runs in its process just before the program replaces it.
using Env = std::map<std::string, std::string>;
struct Launch {
    std::vector<std::string> arguments = {};
    std::function<void()> in_child = {};
};

class Program {
  public:
    explicit Program(Env env, Launch run = {}) {
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrel-program-" + std::to_string(getpid()) + "-" + std::to_string(++runs_));
        std::filesystem::create_directories(dir_);
        env.emplace("XDG_DATA_HOME", (dir_ / "data").string());
        env.emplace("XDG_RUNTIME_DIR", dir_.string());
        env.emplace("TAVREL_SERVER", "ws://127.0.0.1:47391");
        pid_ = fork();
        if (pid_ == 0) {
            // A group of its own, which its web engine's processes join.
            setpgid(0, 0);
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            // Its own working directory too, so that nothing two runs share is found by a
            // relative path.
            if (chdir(dir_.c_str()) != 0) _exit(126);
            dup2(open((dir_ / "out").c_str(), O_WRONLY | O_CREAT, 0600), STDOUT_FILENO);
            dup2(open((dir_ / "err").c_str(), O_WRONLY | O_CREAT, 0600), STDERR_FILENO);
            if (run.in_child) run.in_child();
            std::vector<char*> argv{const_cast<char*>(TAVREL_PROGRAM)};
            for (std::string& a : run.arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(TAVREL_PROGRAM, argv.data());
            _exit(127);
        }
    }
    ~Program() {
        // The web engine's processes outlive the program for a moment, writing into its data
        // directory: the whole group goes first, while the unreaped program keeps its number.
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        std::error_code failed;
        for (int i = 0; i < 100; ++i) {
            std::filesystem::remove_all(dir_, failed);
            if (!failed) break;
            std::this_thread::sleep_for(20ms);
        }
    }

    // The exit status, if the program ends within `limit`.
    std::optional<int> exited(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!reaped() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        return status_;
    }

    // The exit status, while the test's own main context runs (for a server the program talks
    // to in the test's process).
    std::optional<int> exited_serving(std::chrono::milliseconds limit) {
        test::spin_until([this] { return reaped(); }, limit);
        return status_;
    }

    void kill_now() {
        kill(pid_, SIGKILL);
        exited(5s);
    }

    // Waits (bounded) until standard output holds `text`.
    bool says(std::string_view text) {
        for (int i = 0; i < 500; ++i) {
            if (out().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::string out() const { return read(dir_ / "out"); }
    std::filesystem::path data_home() const { return dir_ / "data"; }
    std::string err() const { return read(dir_ / "err"); }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    // Looked at, not reaped: see the destructor.
    bool reaped() {
        siginfo_t info{};
        if (!status_ && waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
            status_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
        }
        return status_.has_value();
    }

    static inline int runs_ = 0;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

TEST(Program, StartsShowsTheSignInPageAndLogsInItsForm) {
    Program program(Env{});
    ASSERT_TRUE(program.says("[tavrel][INFO] Tavrel 0.3.2 starting")) << program.out();
    EXPECT_TRUE(program.says("[tavrel][INFO] auth window at http://127.0.0.1:47391/signin"));
    EXPECT_FALSE(program.exited(300ms)) << program.err();
    // The pages' storage, which keeps their session cookies, is the user's alone.
    const auto web = program.data_home() / "example.tavrel.desktop" / "web";
    EXPECT_EQ(std::filesystem::status(web).permissions(), std::filesystem::perms::owner_all);
}

// Under a umask that lets anyone write, what the program writes (its log, its web storage, the
// tray's icon) and the folders it makes for them are still the user's alone to change.
TEST(Program, WhatItWritesIsTheUsersWhateverTheUmask) {
    const mode_t before = umask(0);
    Program program(Env{});
    umask(before);
    ASSERT_TRUE(program.says("auth window at")) << program.out() << program.err();
    const auto mode = [](const std::filesystem::path& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    };
    const auto data = program.data_home() / "example.tavrel.desktop";
    const auto icons = program.dir() / "example.tavrel.desktop";
    // The tray comes after the sign-in window.
    for (int i = 0; i < 500 && !std::filesystem::exists(icons / "tavrel.png"); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    const std::pair<std::filesystem::path, mode_t> expected[] = {
        {program.data_home(), 0700},          {data, 0700},         {data / "logs", 0700},
        {data / "logs" / "Tavrel.log", 0600}, {data / "web", 0700}, {icons, 0700},
        {icons / "tavrel.png", 0644},
    };
    for (const auto& [path, bits] : expected) EXPECT_EQ(mode(path), bits) << path;
}

TEST(Program, AnExtraHotkeyThatDoesNotParseIsOnlyLogged) {
    Program program(Env{{"TAVREL_DICTATE_HOTKEY", "alt+nosuchkey"}});
    EXPECT_TRUE(program.says(
        R"(the hotkey "alt+nosuchkey" (TAVREL_DICTATE_HOTKEY) does not parse: unknown key "nosuchkey")"));
    EXPECT_TRUE(program.says("auth window at"));
    EXPECT_FALSE(program.exited(300ms));
}

// A user frees a mode key that another program holds: the program starts without it, saying
// so in one info line, where it would otherwise refuse to start.
TEST(Program, AModeKeySetOffIsLeftToAnotherProgram) {
    const test::HeldKey dictate(XK_d, Mod1Mask), record(XK_r, Mod1Mask);
    Program program(Env{{"TAVREL_DICTATE_HOTKEY", "off"}, {"TAVREL_RECORD_HOTKEY", ""}});
    EXPECT_TRUE(program.says("auth window at")) << program.err();
    EXPECT_FALSE(program.exited(300ms)) << program.err();
    const std::string out = program.out();
    for (const char* variable : {"TAVREL_DICTATE_HOTKEY", "TAVREL_RECORD_HOTKEY"}) {
        const std::string line =
            fmt::format("[INFO] {} is off: that hotkey is left unset", variable);
        const auto at = out.find(line);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(variable, at + line.size()), std::string::npos) << "said once: " << out;
    }
    EXPECT_FALSE(out.contains("[ERROR]")) << out;
}

// The body's text as a notification server shows it: servers read it as markup.
std::string shown(const std::string& body) {
    g_autofree char* text = nullptr;
    g_autoptr(GError) error = nullptr;
    if (!pango_parse_markup(body.c_str(), -1, 0, nullptr, &text, nullptr, &error)) {
        return "not markup: " + std::string(error->message);
    }
    return text;
}

// How to keep a combination for the menu entry and the login, where a terminal's setting is gone.
std::string lasting(const std::string& setting) {
    return "; for the menu entry too, write " + setting +
           " in ~/.config/environment.d/tavrel.conf (systemd user sessions) or export " + setting +
           " in ~/.xsessionrc (plain X sessions), and log in again";
}

struct HeldCombination {
    KeySym key;
    unsigned modifiers;
};

// Started from a menu, the program has no terminal: a failed start must reach the desktop as
// well. Alt+Space is the window menu of several desktops, so a held key must say what was tried,
// what to change and, probed on the display, a combination that is free.
TEST(Program, AStartUpThatFailsSaysWhyOnStandardErrorAndOnTheDesktop) {
    const char* const held_talk_key =
        R"(hotkey "alt+space": another program already holds this key combination; set TAVREL_HOTKEY to another combination)";
    const struct {
        Env env;
        std::vector<HeldCombination> held;
        std::string message;
        std::string cause = "";  // on standard error only, after the message
    } cases[] = {
        {{{"TAVREL_HOTKEY", "alt+nosuchkey"}},
         {},
         R"(hotkey "alt+nosuchkey": unknown key "nosuchkey")"},
        {{},
         {{XK_space, Mod1Mask}},
         held_talk_key + std::string(", such as alt+shift+t") +
             lasting("TAVREL_HOTKEY=alt+shift+t")},
        {{},
         {{XK_space, Mod1Mask}, {XK_t, Mod1Mask | ShiftMask}},
         held_talk_key + std::string(", such as ctrl+alt+space") +
             lasting("TAVREL_HOTKEY=ctrl+alt+space")},
        {{{"TAVREL_DICTATE_HOTKEY", "ctrl+alt+space"}},
         {{XK_space, Mod1Mask}, {XK_t, Mod1Mask | ShiftMask}},
         held_talk_key + std::string(", such as super+space") +
             lasting("TAVREL_HOTKEY=super+space")},
        {{},
         {{XK_space, Mod1Mask},
          {XK_t, Mod1Mask | ShiftMask},
          {XK_space, ControlMask | Mod1Mask},
          {XK_space, Mod4Mask}},
         held_talk_key + lasting("TAVREL_HOTKEY=<combination>")},
        {{},
         {{XK_d, Mod1Mask}},
         R"(hotkey "alt+d": another program already holds this key combination; set TAVREL_DICTATE_HOTKEY to another combination, such as alt+shift+t)" +
             lasting("TAVREL_DICTATE_HOTKEY=alt+shift+t")},
        // What the body quotes shows as text, tags and all: the servers' markup is not for it.
        {{{"TAVREL_HOTKEY", R"(<b>x</b><img src="file:///etc/passwd"/>)"}},
         {},
         R"(hotkey "<b>x</b><img src=\"file:///etc/passwd\"/>": unknown key "<b>x</b><img src=\"file:///etc/passwd\"/>")"},
        {{{"TAVREL_SERVER", R"(<b>x</b><img src="file:///etc/passwd"/>)"}},
         {},
         R"(the sign-in address <b>x</b><img src="file:///etc/passwd"/>/signin)",
         ": mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::unique_ptr<test::HeldKey>> others;
        for (const HeldCombination& h : c.held) {
            others.push_back(std::make_unique<test::HeldKey>(h.key, h.modifiers));
        }
        test::NotificationServer desktop(test::NotificationServer::Replies::Yes);
        Program program(c.env);
        EXPECT_EQ(program.exited_serving(20s), 1) << program.out();
        EXPECT_EQ(program.err(), c.message + c.cause + "\n");
        ASSERT_EQ(desktop.received().size(), 1u);
        EXPECT_EQ(desktop.received()[0].app, "Tavrel");
        EXPECT_EQ(desktop.received()[0].summary, "Tavrel could not start");
        EXPECT_EQ(shown(desktop.received()[0].body), c.message);
    }
}

// The notification is a courtesy: a server that takes the call and never answers must not keep
// the failed program from ending.
TEST(Program, ANotificationServerThatNeverAnswersDoesNotHoldUpTheExit) {
    test::NotificationServer desktop(test::NotificationServer::Replies::Never);
    Program program(Env{{"TAVREL_HOTKEY", "alt+nosuchkey"}});
    EXPECT_EQ(program.exited_serving(20s), 1) << program.out() << program.err();
    EXPECT_EQ(desktop.received().size(), 1u);
}

// A session whose bus cannot be reached: only the lock keeps a second copy out.
const Env::value_type no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrel-bus"};

// A second start finds the first before it would be refused the hotkeys: on the session bus,
// where the first then says so on its line; without a bus, by the session's lock, which sits in
// the data directory when there is no runtime directory. Either is taken over from a killed one.
TEST(Program, ASecondStartSaysTheProgramIsRunningAndAKilledOnesPlaceIsTakenOver) {
    const struct {
        const char* name;
        Env first;
        std::function<Env(const Program&)> shared;
        const char* line;  // what the first says on its line; none without a bus
    } cases[] = {
        {"session bus",
         {{"TAVREL_HOTKEY", "alt+ctrl+t"}},
         [](const Program&) { return Env{}; },
         R"(another start; the line says "Tavrel is already running — press Ctrl+Alt+T")"},
        {"runtime directory",
         {no_bus},
         [](const Program& p) {
             return Env{no_bus, {"XDG_RUNTIME_DIR", p.dir().string()}};
         },
         nullptr},
        {"data directory",
         {no_bus, {"XDG_RUNTIME_DIR", ""}},
         [](const Program& p) {
             return Env{
                 no_bus, {"XDG_RUNTIME_DIR", ""}, {"XDG_DATA_HOME", (p.dir() / "data").string()}};
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Program first(c.first);
        ASSERT_TRUE(first.says("auth window at")) << first.out() << first.err();

        Program second(c.shared(first));
        EXPECT_EQ(second.exited(20s), 0) << second.err();
        EXPECT_NE(second.out().find("[tavrel][INFO] Tavrel is already running"), std::string::npos)
            << second.out();
        EXPECT_EQ(second.err(), "");
        if (c.line) {
            EXPECT_TRUE(first.says(c.line)) << first.out();
        }

        first.kill_now();
        Program third(c.shared(first));
        EXPECT_TRUE(third.says("auth window at")) << third.out() << third.err();
        EXPECT_FALSE(third.exited(300ms)) << third.out() << third.err();
    }
}

// What `tavrel --ACTION` asks of the running program on the session bus, and what the running
// program's log shows of it having done it. Without a session, a turn is a sign-in prompt.
TEST(Program, TheCommandLineDrivesTheRunningProgramAsItsKeysAndMenuDo) {
    Program running(Env{});
    ASSERT_TRUE(running.says("auth window at")) << running.out() << running.err();
    const struct {
        const char* action;
        const char* done;
    } actions[] = {
        {"--dictate", "[INFO] mode Dictate"},
        {"--record", "[INFO] mode Record(\""},
        {"--normal", "[INFO] mode Normal"},
        {"--talk", "[INFO] key down without a session"},
        {"--history", "[INFO] opening the history window at http://127.0.0.1:47391/history/page"},
        {"--quit", "[INFO] quit from the command line"},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.action);
        Program ask(Env{}, {.arguments = {a.action}});
        EXPECT_EQ(ask.exited(20s), 0) << ask.err();
        EXPECT_EQ(ask.err(), "");
        EXPECT_TRUE(running.says(a.done)) << running.out();
    }
    EXPECT_EQ(running.exited(20s), 0) << running.err();

    // With nothing to reach, nothing starts.
    const struct {
        Env env;
        const char* message;
    } unreachable[] = {
        {{}, "Tavrel is not running\n"},
        {{no_bus}, "tavrel: no session bus to reach Tavrel on: "},
    };
    for (const auto& u : unreachable) {
        SCOPED_TRACE(u.message);
        Program ask(u.env, {.arguments = {"--talk"}});
        EXPECT_EQ(ask.exited(20s), 1);
        EXPECT_TRUE(ask.err().starts_with(u.message)) << ask.err();
        EXPECT_EQ(ask.out(), "");
    }
}

// A lock in the runtime folder that cannot be used is not followed, not trusted and not given
// up on: the data folder's lock keeps a second copy out instead. The folders made for a lock are
// the user's alone whatever the umask. Without a bus, so that only the lock can.
TEST(Program, ALockThatCannotBeUsedGivesWayToTheDataFoldersLock) {
    const auto place =
        std::filesystem::temp_directory_path() / ("tavrel-locks-" + std::to_string(getpid()));
    const auto run = place / "run";
    const auto data = place / "data";
    // Root writes into any folder unless it gives up overriding the permissions.
    const auto as_owner_only = [] { prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0); };
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<void()> in_child;
    } cases[] = {
        {"a symlink to a missing file",
         [&] { std::filesystem::create_symlink(place / "elsewhere", run / "tavrel.lock"); },
         {}},
        {"someone else's file",
         [&] {
             std::ofstream(run / "tavrel.lock").put('\n');
             ASSERT_EQ(chown((run / "tavrel.lock").c_str(), 4242, 4242), 0);
         },
         {}},
        {"a directory", [&] { std::filesystem::create_directory(run / "tavrel.lock"); }, {}},
        {"a read-only folder",
         [&] {
             std::filesystem::permissions(
                 run, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         },
         as_owner_only},
        // Made as the desktop's libraries make it: the session's lock then sits there.
        {"a missing folder", [&] { std::filesystem::remove(run); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(place);
        std::filesystem::create_directories(run);
        c.make();
        const Env env{no_bus, {"XDG_RUNTIME_DIR", run.string()}, {"XDG_DATA_HOME", data.string()}};
        const Launch start{.in_child = [&] {
            umask(0);
            if (c.in_child) c.in_child();
        }};
        const bool missing = !std::filesystem::exists(run);
        Program first(env, start);
        ASSERT_TRUE(first.says("auth window at")) << first.out() << first.err();
        const auto fallback = data / "example.tavrel.desktop" / "tavrel.lock";
        const auto lock = missing ? run / "tavrel.lock" : fallback;
        EXPECT_EQ(first.out().contains("; using " + fallback.string() + " instead"), !missing)
            << first.out();
        EXPECT_FALSE(first.out().contains("not checking for a running copy")) << first.out();
        EXPECT_TRUE(std::filesystem::is_regular_file(lock));
        const auto made = missing ? std::vector{run} : std::vector{data, fallback.parent_path()};
        for (const auto& folder : made) {
            EXPECT_EQ(std::filesystem::status(folder).permissions(),
                      std::filesystem::perms::owner_all)
                << folder;
        }
        EXPECT_FALSE(std::filesystem::exists(place / "elsewhere"));

        Program second(env, start);
        EXPECT_EQ(second.exited(20s), 0) << second.out() << second.err();
        EXPECT_TRUE(second.out().contains("[tavrel][INFO] Tavrel is already running"))
            << second.out();
    }
    std::filesystem::remove_all(place);
}

}  // namespace
}  // namespace tavrel
