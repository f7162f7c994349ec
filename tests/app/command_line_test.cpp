// The program's own arguments, answered before it opens a display.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tavrel {
namespace {

// A status of -1 means that the command did not end by a normal exit, so it matches none of the
// statuses the test expects.
struct Ran {
    int status = -1;
    std::string out, err;
};

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program with `arguments` and no display, its output in files of its own.
Ran run(const std::string& arguments) {
    const auto dir = std::filesystem::temp_directory_path() / "tavrel-command-line";
    std::filesystem::create_directories(dir);
    // The shell splits the arguments, so "--version --bogus" reaches the program as two of them.
    // DISPLAY is dropped for this command alone, and the test's own environment keeps it.
    const std::string command = "env -u DISPLAY " + std::string(TAVREL_PROGRAM) + " " + arguments +
                                " >" + (dir / "out").string() + " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not the exit code, hence the macros. Both files must be
    // read here, before their folder is removed.
    Ran ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(dir / "out"), read(dir / "err")};
    std::filesystem::remove_all(dir);
    return ran;
}

TEST(CommandLine, AnswersVersionAndHelpAndRefusesAnythingElse) {
    const Ran version = run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Tavrel 0.3.2\n");

    const Ran help = run("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* variable :
         {"TAVREL_SERVER", "TAVREL_HOTKEY", "TAVREL_HISTORY_HOTKEY", "TAVREL_DICTATE_HOTKEY",
          "TAVREL_RECORD_HOTKEY", "TAVREL_NORMAL_HOTKEY", "XDG_DATA_HOME"}) {
        // The line break and indent accept a name only where it starts an entry, not where other
        // text mentions it. The space after it rules out a longer name that begins the same way.
        EXPECT_TRUE(help.out.contains(std::string("\n  ") + variable + " ")) << variable;
    }
    EXPECT_TRUE(help.out.contains("(default alt+space)")) << help.out;
    // What a desktop's keyboard shortcuts may run.
    for (const char* action : {"talk", "dictate", "record", "normal", "history", "quit"}) {
        EXPECT_TRUE(help.out.contains(std::string("\n  --") + action + " ")) << action;
    }
    EXPECT_TRUE(help.out.contains("(default wss://api.tavrel.example)")) << help.out;

    const struct {
        const char* arguments;
        const char* message;
    } wrong[] = {
        {"--bogus", "tavrel: unknown option --bogus\nTry 'tavrel --help'.\n"},
        {"notes.txt", "tavrel: unexpected argument notes.txt\nTry 'tavrel --help'.\n"},
        {"--version --bogus", "tavrel: unknown option --bogus\nTry 'tavrel --help'.\n"},
    };
    // Each refusal ends with status 2, its message on standard error and nothing on standard
    // output. In "--version --bogus" the empty output shows that the bad option wins even after a
    // valid one: no version is printed first.
    for (const auto& w : wrong) {
        const Ran ran = run(w.arguments);
        EXPECT_EQ(ran.status, 2) << w.arguments;
        EXPECT_EQ(ran.err, w.message) << w.arguments;
        EXPECT_EQ(ran.out, "") << w.arguments;
    }
}

}  // namespace
}  // namespace tavrel
