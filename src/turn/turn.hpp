#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/edit.hpp"

// The turn engine: what the vesk does next, as a pure function of the state and one input.
namespace tavrel::turn {

// What the vesk shows.
enum class VeskState : std::uint8_t { Idle, Listening, Thinking, Speaking, Acting, NeedsYou };

std::string_view wire_name(VeskState s);   // "idle" … "needs-you", as the page knows them
std::string_view debug_name(VeskState s);  // "Idle" … "NeedsYou"

namespace state {
struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
};
struct Listening {
    std::string heard;    // made final by the server so far
    std::string interim;  // the server's latest tentative continuation
    friend bool operator==(const Listening&, const Listening&) = default;
};
struct Thinking {
    std::string heard;
    friend bool operator==(const Thinking&, const Thinking&) = default;
};
struct Speaking {
    std::string reply;
    bool audio = false;     // synthesized audio for this turn has started to arrive
    bool finished = false;  // the server finished while audio was still to be played
    friend bool operator==(const Speaking&, const Speaking&) = default;
};
struct Asking {
    std::string text;  // the server's question
    bool audio = false;
    bool finished = false;
    friend bool operator==(const Asking&, const Asking&) = default;
};
struct Waiting {
    std::string text;  // a question of the server, or an action waiting at the gate
    friend bool operator==(const Waiting&, const Waiting&) = default;
};
}  // namespace state

using State = std::variant<state::Idle, state::Listening, state::Thinking, state::Speaking,
                           state::Asking, state::Waiting>;

// Idle and Waiting: no turn is running.
bool at_rest(const State& s);

namespace input {
// The talk hotkey was pressed.
struct Key {
    friend bool operator==(const Key&, const Key&) = default;
};
// The server detected the end of speech.
struct Endpoint {
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};
struct Transcript {
    std::string final;
    std::string interim;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct Reply {
    std::string text;
    friend bool operator==(const Reply&, const Reply&) = default;
};
// The first audio of the current stream reached the page.
struct AudioStarted {
    friend bool operator==(const AudioStarted&, const AudioStarted&) = default;
};
struct Acting {
    std::string text;
    friend bool operator==(const Acting&, const Acting&) = default;
};
using edit::Insert;
using edit::Replace;
struct Needs {
    std::string text;
    friend bool operator==(const Needs&, const Needs&) = default;
};
struct Gate {
    std::optional<std::string> line;  // an action waiting for the user, or nothing waits
    friend bool operator==(const Gate&, const Gate&) = default;
};
struct Finished {
    friend bool operator==(const Finished&, const Finished&) = default;
};
struct PlaybackDone {
    friend bool operator==(const PlaybackDone&, const PlaybackDone&) = default;
};
struct LineExpired {
    friend bool operator==(const LineExpired&, const LineExpired&) = default;
};
struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
};
// The program has something to tell, in any state: updates, a second start, a new mode.
struct Say {
    std::string text;
    friend bool operator==(const Say&, const Say&) = default;
};
// The talk hotkey was pressed without a session: no turn starts.
struct NeedsSignIn {
    friend bool operator==(const NeedsSignIn&, const NeedsSignIn&) = default;
};
}  // namespace input

using Input = std::variant<input::Key, input::Endpoint, input::Transcript, input::Reply,
                           input::AudioStarted, input::Acting, input::Insert, input::Replace,
                           input::Needs, input::Gate, input::Finished, input::PlaybackDone,
                           input::LineExpired, input::Failed, input::Say, input::NeedsSignIn>;

namespace effect {
struct OpenStream {
    friend bool operator==(const OpenStream&, const OpenStream&) = default;
};
struct SendContext {
    friend bool operator==(const SendContext&, const SendContext&) = default;
};
struct StartCapture {
    friend bool operator==(const StartCapture&, const StartCapture&) = default;
};
struct StopCapture {
    friend bool operator==(const StopCapture&, const StopCapture&) = default;
};
// The user's speech has ended; the stream stays open.
struct EndStream {
    friend bool operator==(const EndStream&, const EndStream&) = default;
};
// Drop the stream.
struct CloseStream {
    friend bool operator==(const CloseStream&, const CloseStream&) = default;
};
struct StopAudio {
    friend bool operator==(const StopAudio&, const StopAudio&) = default;
};
// No more audio will come for this stream.
struct EndAudio {
    friend bool operator==(const EndAudio&, const EndAudio&) = default;
};
using edit::Insert;
using edit::Replace;
struct Vesk {
    VeskState state;
    friend bool operator==(const Vesk&, const Vesk&) = default;
};
// The empty text hides the line.
struct Line {
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
};
}  // namespace effect

using Effect =
    std::variant<effect::OpenStream, effect::SendContext, effect::StartCapture, effect::StopCapture,
                 effect::EndStream, effect::CloseStream, effect::StopAudio, effect::EndAudio,
                 effect::Insert, effect::Replace, effect::Vesk, effect::Line>;
using Effects = std::vector<Effect>;

// The form the runtime logs: OpenStream, Vesk(Thinking), Line("a \"b\""), Replace { from: "a", to:
// "b" }.
std::string debug(const Effect& e);
// The most the vesk's line holds, in bytes: of a longer text it keeps the end.
inline constexpr std::size_t line_limit = 4096;
// What the line asks of a user without a session.
inline constexpr std::string_view sign_in_line = "Sign in to Tavrel";

// Whether `line`, shown with the turn in `after`, is cleared later: a text left on a vesk at
// rest in Idle. The runtime keeps the time and answers with LineExpired, which clears it only
// if nothing has happened since.
bool expires(const effect::Line& line, const State& after);

// The effects that begin a turn: OpenStream, SendContext, StartCapture, Vesk(Listening), Line("").
Effects start();

// The next state and the effects to execute in order. Defined for every pair; a pair without a
// rule keeps the state and yields nothing.
std::pair<State, Effects> step(State state, Input input);

}  // namespace tavrel::turn
