#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/pulse_server.hpp"
#include "support/desktop.hpp"
#include "support/process.hpp"

// The whole product on a private desktop, for the end-to-end suite and its benchmark: the real
// program against the real local server, the microphone a PulseAudio pipe fed with espeak-ng
// speech, keys and the pointer through XTest.
namespace tavrel::e2e {

// The program's log (its standard output), read in order: each expectation looks past the
// previous one's match, so a sequence of them checks the order of what happened.
class Log {
  public:
    explicit Log(std::filesystem::path file) : file_(std::move(file)) {}

    // Waits (bounded) for `text` after the last match; true when it comes.
    bool next(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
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
    void tap(std::initializer_list<unsigned long> keys);
    void move(int x, int y);
    void click();

  private:
    void send(unsigned long key, bool press);
    void* display_;
};

class Session {
  public:
    // Starts the desktop, the microphone, the server on port 8080 (the only local origin whose
    // pages the program lets call its commands) with `server_state` as its state.json, and the
    // program. `failure()` says what did not start.
    Session(std::filesystem::path artifacts, std::string_view server_state);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string failure() const;
    Log& log() { return *log_; }
    Input& input() { return input_; }
    // The whole screen, kept as artifacts/NAME.png.
    void screenshot(const std::string& name) const;

    // Presses Sign in on the sign-in page, from the keyboard; true once the program has the token.
    bool sign_in();
    // Presses the talk key; true once the vesk listens.
    bool hold_talk();
    // Speaks `text` into the microphone, with the talk key held, and lets go when it has been
    // said; false when the speech could not be made.
    bool speak_and_release(const std::string& text);
    // When the key went up last.
    std::chrono::steady_clock::time_point released() const { return released_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path artifacts_;
    test::Desktop desktop_;
    audio::test::PulseServer pulse_;
    std::optional<test::Process> server_;
    std::optional<test::Process> program_;
    std::optional<Log> log_;
    Input input_;
    std::chrono::steady_clock::time_point released_;
};

}  // namespace tavrel::e2e
