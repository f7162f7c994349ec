// The whole product: the real program and the real local server on a private desktop, the
// microphone a PulseAudio pipe fed with espeak-ng speech, keys pressed through XTest. One run of
// the program serves every case, in order: the cases follow one user through a session.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/pulse_server.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"
// After gtest: X11's macros (None, Bool) break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tavrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command of this file's own making; true when it succeeds.
bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// `text` spoken by espeak-ng, as 48 kHz stereo s16le frames for the pipe source, with silence
// before it (the recogniser settles) and after it (the end of speech).
std::vector<std::int16_t> speech(const fs::path& dir, const std::string& text) {
    const fs::path wav = dir / "speech.wav", raw = dir / "speech.raw";
    const bool made = shell(fmt::format(
        "espeak-ng -w '{}' '{}' && sox '{}' -r 48000 -c 2 -b 16 -e signed-integer -t raw '{}' pad "
        "0.4 0.6",
        wav.string(), text, wav.string(), raw.string()));
    if (!made) return {};
    const std::string bytes = read(raw);
    std::vector<std::int16_t> frames(bytes.size() / sizeof(std::int16_t));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(std::int16_t));
    return frames;
}

std::chrono::milliseconds duration_of(const std::vector<std::int16_t>& frames) {
    return std::chrono::milliseconds(frames.size() / 2 * 1000 / 48000);
}

// The program's log (its standard output), read in order: each expectation looks past the
// previous one's match, so a sequence of them checks the order of what happened.
class Log {
  public:
    explicit Log(fs::path file) : file_(std::move(file)) {}

    // Waits (bounded) for `text` after the last match; true when it comes.
    bool next(std::string_view text, std::chrono::milliseconds limit = 20s) {
        std::size_t at = std::string::npos;
        test::wait_until(
            [&] { return (at = read(file_).find(text, cursor_)) != std::string::npos; }, limit);
        if (at == std::string::npos) return false;
        cursor_ = at + text.size();
        return true;
    }
    // Skips whatever the log holds now.
    void skip() { cursor_ = read(file_).size(); }
    // What follows the last match, for a failure message.
    std::string rest() const { return read(file_).substr(cursor_ > 2000 ? cursor_ - 2000 : 0); }

  private:
    fs::path file_;
    std::size_t cursor_ = 0;
};

// Keys and the pointer through XTest, as a user's keyboard and mouse.
class Input {
  public:
    Input() : display_(XOpenDisplay(nullptr)) {}
    ~Input() {
        if (display_) XCloseDisplay(display_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    void down(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) send(k, True);
    }
    void up(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) send(k, False);
    }
    void tap(std::initializer_list<KeySym> keys) {
        down(keys);
        up(keys);
    }
    void move(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XFlush(display_);
    }
    void click() {
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

  private:
    void send(KeySym key, Bool press) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), press, CurrentTime);
        XFlush(display_);
        std::this_thread::sleep_for(20ms);
    }
    Display* display_;
};

// A note the server already holds, so that "delete my notes" has something to ask about.
constexpr const char* seeded_state = R"({"notes": [{"id": "n1", "created": "2026-12-20T10:00:00Z",
  "updated": "2026-12-20T10:00:00Z", "text": "buy bread"}]})";

class EndToEnd : public testing::Test {
  protected:
    struct World {
        fs::path dir;
        test::Desktop desktop;
        audio::test::PulseServer pulse;
        std::optional<test::Process> server;
        std::optional<test::Process> program;
        std::optional<Log> log;
        Input input;
        explicit World(fs::path d) : dir(std::move(d)) {}
    };
    static inline World* world = nullptr;

    static void SetUpTestSuite() {
        const fs::path dir = fs::temp_directory_path() / fmt::format("tavrel-e2e-{}", getpid());
        fs::create_directories(dir / "server");
        std::ofstream(dir / "server" / "state.json") << seeded_state;
        world = new World(dir);
        if (!world->pulse.running()) return;
        world->pulse.feed(0, 0);
        fs::create_directories(artifacts());

        // Port 8080: the only local origin whose pages the program lets call its commands.
        test::ProcessOptions server_out;
        server_out.output_file = (dir / "server.log").string();
        world->server.emplace(std::vector<std::string>{TAVREL_SERVER_PROGRAM, "--port", "8080",
                                                       "--state-dir", (dir / "server").string()},
                              server_out);
        if (!test::wait_until([&] { return read(dir / "server.log").contains("listening on"); },
                              30s)) {
            return;
        }

        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("TAVREL_SERVER", "ws://127.0.0.1:8080", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        test::ProcessOptions program_out;
        program_out.output_file = (dir / "program.log").string();
        world->program.emplace(std::vector<std::string>{TAVREL_PROGRAM}, program_out);
        world->log.emplace(dir / "program.log");
    }

    static void TearDownTestSuite() {
        if (world) fs::remove_all(world->dir);
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(world->pulse.running()) << world->pulse.log();
        ASSERT_TRUE(world->log) << "the local server did not start (is port 8080 taken?): "
                                << read(world->dir / "server.log");
    }

    static fs::path artifacts() { return TAVREL_E2E_ARTIFACTS; }
    static void screenshot(const std::string& name) {
        shell(fmt::format("import -window root '{}' 2>/dev/null",
                          (artifacts() / (name + ".png")).string()));
    }

    Log& log() { return *world->log; }
    Input& input() { return world->input; }

    // Presses the talk key and waits until the vesk listens.
    void hold_talk() {
        input().down({XK_Alt_L, XK_space});
        ASSERT_TRUE(log().next("effect Vesk(Listening)")) << log().rest();
    }

    // Speaks `text` into the microphone while the talk key is held, then lets go.
    void speak_and_release(const std::string& text) {
        const auto frames = speech(world->dir, text);
        ASSERT_FALSE(frames.empty()) << "espeak-ng or sox failed";
        // A person starts speaking a moment after the key goes down, once the vesk listens.
        std::this_thread::sleep_for(300ms);
        world->pulse.play(frames);
        // Held a little past the speech's own trailing silence, as a person lets go.
        std::this_thread::sleep_for(duration_of(frames) + 500ms);
        screenshot("listening");
        input().up({XK_space, XK_Alt_L});
    }

    void say(const std::string& text) {
        hold_talk();
        speak_and_release(text);
    }

    // A spoken "what time is it" and the whole reply, up to the vesk at rest again.
    void expect_time_reply() {
        EXPECT_TRUE(log().next(R"(effect Line("what time is it"))")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
        EXPECT_TRUE(log().next(R"(effect Line("It is )")) << log().rest();
        screenshot("speaking");
        // The page calls playback_done only once the reply's audio has played to its end.
        EXPECT_TRUE(log().next("effect EndAudio")) << log().rest();
        EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
        screenshot("idle");
    }
};

TEST_F(EndToEnd, SignsInFromTheSignInPage) {
    ASSERT_TRUE(log().next("showing sign-in window", 30s)) << log().rest();
    // The page's Sign in button is its first control; the window has the focus once shown.
    ASSERT_TRUE(test::wait_until(
        [] { return shell("xdotool search --name 'sign in' windowactivate --sync >/dev/null"); },
        10s));
    std::this_thread::sleep_for(500ms);
    screenshot("signin");
    input().tap({XK_Tab});
    input().tap({XK_Return});
    EXPECT_TRUE(log().next("session token set")) << log().rest();
    EXPECT_TRUE(log().next("pending at start")) << log().rest();
}

TEST_F(EndToEnd, AnswersWhatTimeIsItAndRestsWhenTheReplyHasPlayed) {
    log().skip();
    say("what time is it");
    expect_time_reply();
}

TEST_F(EndToEnd, TalkingWhileItSpeaksStartsANewTurn) {
    log().skip();
    say("what time is it");
    ASSERT_TRUE(log().next("effect Vesk(Speaking)")) << log().rest();
    input().down({XK_Alt_L, XK_space});
    EXPECT_TRUE(log().next("effect StopAudio")) << log().rest();
    EXPECT_TRUE(log().next("effect OpenStream")) << log().rest();
    ASSERT_TRUE(log().next("effect Vesk(Listening)")) << log().rest();
    speak_and_release("what time is it");
    expect_time_reply();
}

TEST_F(EndToEnd, AnActionThatAsksFirstWaitsOnThePendingPage) {
    log().skip();
    say("delete my notes");
    ASSERT_TRUE(log().next(R"(effect Line("delete my notes"))")) << log().rest();
    ASSERT_TRUE(log().next("effect Vesk(NeedsYou)")) << log().rest();
    EXPECT_TRUE(log().next(R"(effect Line("Delete 1 note?"))")) << log().rest();
    screenshot("needs-you");

    // Tapping the vesk while it needs you opens the pending page. It rests near the bottom
    // right corner: the pointer sweeps there until the program says it is over the sphere.
    bool over = false;
    for (int y = 600; y < 800 && !over; y += 16) {
        for (int x = 1040; x < 1280 && !over; x += 16) {
            input().move(x, y);
            over = log().next("cursor over sphere: true", 60ms);
        }
    }
    ASSERT_TRUE(over) << log().rest();
    const unsigned long vesk = test::active_window();
    input().click();
    ASSERT_TRUE(log().next("opening the pages window at http://127.0.0.1:8080/pending"))
        << log().rest();
    // The window manager gives the new window the focus; the page then loads.
    ASSERT_TRUE(test::wait_until([&] { return test::active_window() != vesk; }, 10s));
    std::this_thread::sleep_for(1500ms);
    screenshot("pending");
    // Past the four links of the page's navigation, the first button approves.
    for (int i = 0; i < 5; ++i) input().tap({XK_Tab});
    input().tap({XK_Return});
    EXPECT_TRUE(log().next("gate answered on the page; next waiting: false")) << log().rest();
    EXPECT_TRUE(log().next("effect Vesk(Idle)")) << log().rest();
    screenshot("approved");
}

}  // namespace
}  // namespace tavrel
