#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/pulse_server.hpp"
#include "support/desktop.hpp"
#include "support/fake_input.hpp"
#include "support/files.hpp"
#include "support/gnome_shell.hpp"
#include "support/kwin.hpp"
#include "support/process.hpp"
#include "support/sway.hpp"
#include "support/user_keyboard.hpp"

// The whole product on a private desktop, for the end-to-end suite and its benchmark: the real
// program against the real local server, the microphone a PulseAudio pipe fed with espeak-ng
// speech, keys and the pointer through XTest.
namespace tavrel::e2e {

// Waits (10 s at most) until the window with the keyboard focus has the title `title`.
bool wait_for_focus(std::string_view title);

// The program's log (its standard output), read in order: each expectation looks past the
// previous one's match, so a sequence of them checks the order of what happened.
class Log {
  public:
    explicit Log(std::filesystem::path file) : file_(std::move(file)) {}

    // Waits (bounded) for `text` after the last match; true when it comes.
    bool next(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // The same, giving what follows `text` on its line.
    std::optional<std::string> next_line(
        std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Skips whatever the log holds now.
    void skip();
    // The end of the log from a little before the last match, for a failure message.
    std::string rest() const;

  private:
    std::filesystem::path file_;
    std::size_t cursor_ = 0;
};

// Keys and the pointer through XTest, as a user's keyboard and mouse.
class Input {
  public:
    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Key symbols, pressed (or released) in the order given.
    void down(std::initializer_list<unsigned long> keys);
    void up(std::initializer_list<unsigned long> keys);
    // Down in the order given, up in the reverse order.
    void tap(std::initializer_list<unsigned long> keys);
    void move(int x, int y);
    void click();

  private:
    void send(unsigned long key, bool press);
    void* display_;
};

// Which program a session runs, and how.
struct ProgramRun {
    std::filesystem::path file;  // empty: the program as built
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> environment;
};

// The desktop a session runs on: X11 (Xvfb, openbox, xcompmgr); a headless sway whose
// configuration gets `sway_config` and binds the talk key to the program's `--talk`; or a
// headless KWin with the desktop portal, trusting the program as its package's entry does; or a
// headless GNOME Shell with the program's extension enabled, answering the program.
struct SessionDesktop {
    enum class Kind { X11, Sway, Kwin, Gnome } kind = Kind::X11;
    std::string sway_config = {};
};

class Session {
  public:
    // Starts the desktop, the microphone, the server on port 8080 (the only local origin whose
    // pages the program lets call its commands) with `server_state` as its state.json, and the
    // program. `failure()` says what did not start.
    Session(std::filesystem::path artifacts, std::string_view server_state, ProgramRun run = {},
            SessionDesktop desktop = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string failure() const;
    // A private directory that lives as long as the session.
    const std::filesystem::path& dir() const { return dir_.path(); }
    Log& log() { return *log_; }
    // The program's process, -1 when it did not start: for the benchmark that measures it.
    pid_t program_pid() const { return program_ ? program_->pid() : -1; }
    // X11 only.
    Input& input() { return *input_; }
    // sway only.
    test::HeadlessSway& sway() { return *sway_; }
    // Keys as wtype's arguments give them ("-M alt -k space -m alt"), on sway.
    bool keys(std::string_view wtype_arguments);
    // KWin only: the user's keyboard and mouse.
    test::FakeInput& fake_input() { return *fake_input_; }
    // GNOME only: the Shell, and keys (keysyms) on its keyboard, down in the order given and up
    // in the reverse order.
    test::HeadlessGnome& gnome() { return *gnome_; }
    bool gnome_tap(std::initializer_list<unsigned long> keys);
    // The whole screen, kept as artifacts/NAME.png.
    void screenshot(const std::string& name) const;

    // Presses Sign in on the sign-in page, from the keyboard; true once the program has the token.
    bool sign_in();
    // Taps the vesk while it needs you, and answers the action on the pending page that opens,
    // from the keyboard; false when the page did not open.
    bool answer_on_pending_page(bool approve);
    // Taps the talk key (it acts on presses only); true once the vesk listens.
    bool press_talk();
    // Speaks `text` into the microphone, followed by silence; false when the speech could not be
    // made.
    bool speak(const std::string& text);
    // When the last speech ended: its last sound went into the microphone.
    std::chrono::steady_clock::time_point spoken() const { return spoken_; }

  private:
    test::TempDir dir_{"e2e"};
    std::filesystem::path artifacts_;
    // With a compositor, so that the screenshots show the vesk window whole.
    std::optional<test::Desktop> desktop_;
    std::unique_ptr<test::HeadlessSway> sway_;
    // The seat's keyboard: without one no window of a headless sway gets the keyboard focus.
    std::unique_ptr<test::UserKeyboard> keyboard_;
    std::unique_ptr<test::HeadlessKwin> kwin_;
    std::unique_ptr<test::FakeInput> fake_input_;
    std::unique_ptr<test::HeadlessGnome> gnome_;
    std::string desktop_failure_;
    audio::test::PulseServer pulse_;
    std::optional<test::Process> server_;
    std::optional<test::Process> program_;
    std::optional<Log> log_;
    std::optional<Input> input_;
    std::chrono::steady_clock::time_point spoken_;
};

}  // namespace tavrel::e2e
