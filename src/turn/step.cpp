#include "turn/turn.hpp"

#include "util/overloaded.hpp"

namespace tavrel::turn {

// Neither of these states has a stream, capture or playback to stop, so a key press there needs
// only start().
bool at_rest(const State& s) {
    return std::holds_alternative<state::Idle>(s) || std::holds_alternative<state::Waiting>(s);
}

bool expires(const effect::Line& line, const State& after) {
    return !line.text.empty() && std::holds_alternative<state::Idle>(after);
}

namespace {

using Step = std::pair<State, Effects>;
using namespace state;

// Of a text longer than the line holds, the line keeps the end, from a character's start.
void keep_end(std::string& text) {
    if (text.size() <= line_limit) return;
    // The cut may fall inside a UTF-8 character, so it moves on past continuation bytes
    // (10xxxxxx). With a limit of 4, the 6 bytes of "aébcd" would be cut at byte 2, the second
    // half of é; the cut moves to 3 and leaves "bcd".
    std::size_t from = text.size() - line_limit;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    text.erase(0, from);
}

// Every text that reaches the line, bounded as it comes in: however much a server sends, what
// a turn holds stays small, and so does each piece's cost.
void bound_shown_text(Input& in) {
    std::visit(
        Overloaded{
            [](input::Transcript& t) {
                keep_end(t.final);
                keep_end(t.interim);
            },
            [](input::Reply& r) { keep_end(r.text); }, [](input::Acting& a) { keep_end(a.text); },
            [](input::Needs& n) { keep_end(n.text); },
            [](input::Failed& f) { keep_end(f.message); }, [](input::Say& s) { keep_end(s.text); },
            [](input::Gate& g) {
                if (g.line) keep_end(*g.line);
            },
            [](auto&) {},  // typed text is typed whole
        },
        in);
}

Effects concat(Effects head, Effects tail) {
    head.insert(head.end(), std::make_move_iterator(tail.begin()),
                std::make_move_iterator(tail.end()));
    return head;
}

// A new turn while an answer is still under way cuts that answer off first.
Step barge_in() {
    // The old answer's stop effects stand before OpenStream in the list and must be carried out in
    // that order, or CloseStream would hit the new stream. A key pressed while the last audio
    // plays out sends CloseStream a second time, so closing a closed stream has to be accepted.
    return {Listening{}, concat({effect::StopAudio{}, effect::CloseStream{}}, start())};
}

Step from(Idle idle, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) -> Step {
                return {Listening{}, start()};
            },
            [&](input::Gate g) -> Step {
                // Idle shows no question, so a gate without a line has nothing to take back, and a
                // finished reply stays on the line.
                if (!g.line) return {idle, {}};
                // The state and the effect each own the text, so it is copied before the original
                // is moved.
                std::string line = *g.line;
                return {Waiting{std::move(*g.line)},
                        {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [](input::LineExpired) -> Step {
                // Handled in Idle alone: an expiry that arrives after a new turn has begun, or
                // while a question waits, does not blank the line.
                return {Idle{}, {effect::Vesk{VeskState::Idle}, effect::Line{}}};
            },
            [&](auto&&) -> Step {
                return {idle, {}};
            },
        },
        std::move(in));
}

Step from(Listening s, Input in) {
    return std::visit(Overloaded{
                          [&](input::Key) -> Step {
                              // Only the final text goes along; the interim part is dropped here.
                              return {Thinking{std::move(s.heard)},
                                      {effect::StopCapture{}, effect::EndStream{},
                                       effect::Vesk{VeskState::Thinking}}};
                          },
                          [&](input::Endpoint) -> Step {
                              // Unlike a key press, this sends no EndStream.
                              return {Thinking{std::move(s.heard)},
                                      {effect::StopCapture{}, effect::Vesk{VeskState::Thinking}}};
                          },
                          [&](input::Transcript t) -> Step {
                              // Final text accumulates while interim text is replaced by each
                              // transcript. With "open " heard, final "the " and interim "do" show
                              // "open the do" but keep "open the "; a next final "door" then gives
                              // "open the door".
                              std::string heard = s.heard + t.final;
                              keep_end(heard);
                              std::string line = heard + t.interim;
                              // Bounded again, since the heard and interim texts can each fill the
                              // line by themselves.
                              keep_end(line);
                              return {Listening{std::move(heard), std::move(t.interim)},
                                      {effect::Line{std::move(line)}}};
                          },
                          [](input::Finished) -> Step {
                              // The server is done before the user's speech was ended, so capture
                              // is still running and must be stopped too.
                              return {Idle{},
                                      {effect::StopCapture{}, effect::CloseStream{},
                                       effect::Vesk{VeskState::Idle}, effect::Line{}}};
                          },
                          [&](auto&&) -> Step {
                              return {std::move(s), {}};
                          },
                      },
                      std::move(in));
}

Step from(Thinking s, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) { return barge_in(); },
            [&](input::Transcript t) -> Step {
                // Final text may still arrive after capture has stopped. Interim text is ignored
                // from here on.
                std::string heard = s.heard + t.final;
                keep_end(heard);
                std::string line = heard;
                return {Thinking{std::move(heard)}, {effect::Line{std::move(line)}}};
            },
            [](input::Reply r) -> Step {
                std::string line = r.text;
                return {Speaking{std::move(r.text), false, false},
                        {effect::Vesk{VeskState::Speaking}, effect::Line{std::move(line)}}};
            },
            [](input::AudioStarted) -> Step {
                // Audio can come before any reply text. No line effect is sent, so what was heard
                // stays visible until the first reply.
                return {Speaking{"", true, false}, {effect::Vesk{VeskState::Speaking}}};
            },
            [&](input::Acting a) -> Step {
                // The state stays Thinking while the vesk shows Acting; the next reply or audio
                // sets the vesk to Speaking.
                return {std::move(s),
                        {effect::Vesk{VeskState::Acting}, effect::Line{std::move(a.text)}}};
            },
            [](input::Needs n) -> Step {
                std::string line = n.text;
                // Both flags start false: no audio has begun and the stream has not finished.
                return {Asking{std::move(n.text), false, false},
                        {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [](input::Finished) -> Step {
                return {Idle{},
                        {effect::CloseStream{}, effect::Vesk{VeskState::Idle}, effect::Line{}}};
            },
            [&](auto&&) -> Step {
                return {std::move(s), {}};
            },
        },
        std::move(in));
}

Step from(Speaking s, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) { return barge_in(); },
            [&](input::Reply r) -> Step {
                // Replies come in pieces and the line shows them joined: "Hel" and then "lo" give
                // "Hello". The vesk is set each time because an Acting input may have changed it
                // in between.
                s.reply += r.text;
                keep_end(s.reply);
                std::string line = s.reply;
                return {std::move(s),
                        {effect::Vesk{VeskState::Speaking}, effect::Line{std::move(line)}}};
            },
            [&](input::AudioStarted) -> Step {
                s.audio = true;
                return {std::move(s), {}};
            },
            [&](input::Acting a) -> Step {
                return {std::move(s),
                        {effect::Vesk{VeskState::Acting}, effect::Line{std::move(a.text)}}};
            },
            [&](input::Needs n) -> Step {
                std::string line = n.text;
                // The audio flag is carried over, so that Finished still waits for speech that
                // began before the question.
                return {Asking{std::move(n.text), s.audio, false},
                        {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [&](input::Finished) -> Step {
                // With audio, the turn ends in two steps: Finished closes the stream and marks the
                // end of the audio, then PlaybackDone leads to Idle. Without audio no PlaybackDone
                // is awaited and Finished ends the turn at once.
                if (s.audio) {
                    s.finished = true;
                    return {std::move(s), {effect::CloseStream{}, effect::EndAudio{}}};
                }
                std::string line = s.reply;
                return {Idle{},
                        {effect::CloseStream{}, effect::Vesk{VeskState::Idle},
                         effect::Line{std::move(line)}}};
            },
            [&](input::PlaybackDone) -> Step {
                // Playback that runs out before Finished does not end the turn, as more of the
                // answer may follow.
                if (!s.finished) return {std::move(s), {}};
                // The reply is sent again because an Acting text may have taken its place on the
                // line. It stays there in Idle until LineExpired.
                return {Idle{}, {effect::Vesk{VeskState::Idle}, effect::Line{std::move(s.reply)}}};
            },
            [&](auto&&) -> Step {
                return {std::move(s), {}};
            },
        },
        std::move(in));
}

// Replies and Acting inputs have no case here, so they cannot push the question off the line.
Step from(Asking s, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) { return barge_in(); },
            [&](input::AudioStarted) -> Step {
                s.audio = true;
                return {std::move(s), {}};
            },
            [](input::Gate g) -> Step {
                // A gate settles the question before the stream has finished. Without a line the
                // turn ends in Idle; with one, the new text replaces the question and waits. Both
                // ways stop the audio and close the stream, since neither resting state has any.
                if (!g.line) {
                    return {Idle{},
                            {effect::StopAudio{}, effect::CloseStream{},
                             effect::Vesk{VeskState::Idle}, effect::Line{}}};
                }
                std::string line = *g.line;
                return {Waiting{std::move(*g.line)},
                        {effect::StopAudio{}, effect::CloseStream{},
                         effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [&](input::Finished) -> Step {
                if (s.audio) {
                    s.finished = true;
                    return {std::move(s), {effect::CloseStream{}, effect::EndAudio{}}};
                }
                // No vesk or line effect is needed: both were set on entering Asking and nothing
                // in that state changes them.
                return {Waiting{std::move(s.text)}, {effect::CloseStream{}}};
            },
            [&](input::PlaybackDone) -> Step {
                if (!s.finished) return {std::move(s), {}};
                return {Waiting{std::move(s.text)}, {}};
            },
            [&](auto&&) -> Step {
                return {std::move(s), {}};
            },
        },
        std::move(in));
}

Step from(Waiting s, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) -> Step {
                return {Listening{}, start()};
            },
            [](input::Gate g) -> Step {
                // A gate without a line means nothing is waiting any more, so the question is
                // cleared; one with a line replaces it.
                if (!g.line) return {Idle{}, {effect::Vesk{VeskState::Idle}, effect::Line{}}};
                std::string line = *g.line;
                return {Waiting{std::move(*g.line)},
                        {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [&](auto&&) -> Step {
                return {std::move(s), {}};
            },
        },
        std::move(in));
}

}  // namespace

Effects start() {
    // The stream is opened before the context is sent and capture starts, and the empty line
    // clears the previous turn's text.
    return {effect::OpenStream{}, effect::SendContext{}, effect::StartCapture{},
            effect::Vesk{VeskState::Listening}, effect::Line{}};
}

std::pair<State, Effects> step(State state, Input input) {
    bound_shown_text(input);
    // What the program says, and a press without a session, change the line (and the look)
    // alone, whatever the turn is doing.
    if (auto* say = std::get_if<input::Say>(&input)) {
        return {std::move(state), {effect::Line{std::move(say->text)}}};
    }
    if (std::holds_alternative<input::NeedsSignIn>(input)) {
        return {std::move(state),
                {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::string(sign_in_line)}}};
    }
    // Rules shared by every state in which a turn runs.
    if (!at_rest(state)) {
        // An edit is the same value as input and as effect.
        if (auto* i = std::get_if<input::Insert>(&input)) {
            return {std::move(state), {std::move(*i)}};
        }
        if (auto* r = std::get_if<input::Replace>(&input)) {
            return {std::move(state), {std::move(*r)}};
        }
        if (auto* f = std::get_if<input::Failed>(&input)) {
            return {Idle{},
                    {effect::StopCapture{}, effect::StopAudio{}, effect::CloseStream{},
                     effect::Vesk{VeskState::Idle}, effect::Line{std::move(f->message)}}};
        }
    }
    return std::visit([&](auto& s) { return from(std::move(s), std::move(input)); }, state);
}

}  // namespace tavrel::turn
