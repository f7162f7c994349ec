// The real program under the private X display: what start-up reports, and what it leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

// One run of the program with some variables set, its output in files of its own.
using Env = std::map<std::string, std::string>;

class Program {
  public:
    explicit Program(Env env) {
        dir_ = std::filesystem::temp_directory_path() /
               ("tavrel-program-" + std::to_string(getpid()) + "-" + std::to_string(++runs_));
        std::filesystem::create_directories(dir_);
        env.emplace("XDG_DATA_HOME", (dir_ / "data").string());
        env.emplace("XDG_RUNTIME_DIR", dir_.string());
        env.emplace("TAVREL_SERVER", "ws://127.0.0.1:47391");
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            dup2(open((dir_ / "out").c_str(), O_WRONLY | O_CREAT, 0600), STDOUT_FILENO);
            dup2(open((dir_ / "err").c_str(), O_WRONLY | O_CREAT, 0600), STDERR_FILENO);
            execl(TAVREL_PROGRAM, TAVREL_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Program() {
        if (!status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }

    // The exit status, if the program ends within `limit`.
    std::optional<int> exited(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!status_ && std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(20ms);
            }
        }
        return status_;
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

  private:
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

TEST(Program, ATalkHotkeyThatDoesNotParseStopsStartUp) {
    Program program(Env{{"TAVREL_HOTKEY", "alt+nosuchkey"}});
    EXPECT_EQ(program.exited(20s), 1);
    EXPECT_NE(program.err().find(R"(hotkey "alt+nosuchkey": unknown key "nosuchkey")"),
              std::string::npos)
        << program.err();
}

TEST(Program, AnExtraHotkeyThatDoesNotParseIsOnlyLogged) {
    Program program(Env{{"TAVREL_DICTATE_HOTKEY", "alt+nosuchkey"}});
    EXPECT_TRUE(program.says(
        R"(the hotkey "alt+nosuchkey" (TAVREL_DICTATE_HOTKEY) does not parse: unknown key "nosuchkey")"));
    EXPECT_TRUE(program.says("auth window at"));
    EXPECT_FALSE(program.exited(300ms));
}

// Alt+Space is the window menu of several desktops: the message must say what was tried and
// what to change, for a key left at its default too.
TEST(Program, AHotkeyAnotherProgramHoldsNamesItAndTheVariableToChange) {
    const struct {
        KeySym key;
        const char* message;
    } cases[] = {
        {XK_space,
         R"(hotkey "alt+space": another program already holds this key combination; set TAVREL_HOTKEY to another combination)"},
        {XK_d,
         R"(hotkey "alt+d": another program already holds this key combination; set TAVREL_DICTATE_HOTKEY to another combination)"},
    };
    for (const auto& c : cases) {
        const test::HeldKey other(c.key, Mod1Mask);
        Program program(Env{});
        EXPECT_EQ(program.exited(20s), 1);
        EXPECT_NE(program.err().find(c.message), std::string::npos) << program.err();
    }
}

}  // namespace
}  // namespace tavrel
