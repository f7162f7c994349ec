#include "turn/turn.hpp"

#include "util/overloaded.hpp"

namespace tavrel::turn {

bool at_rest(const State& s) {
    return std::holds_alternative<state::Idle>(s) || std::holds_alternative<state::Waiting>(s);
}

namespace {

using Step = std::pair<State, Effects>;
using namespace state;

Effects concat(Effects head, Effects tail) {
    head.insert(head.end(), std::make_move_iterator(tail.begin()),
                std::make_move_iterator(tail.end()));
    return head;
}

// A new turn while an answer is still under way cuts that answer off first.
Step barge_in() {
    return {Listening{}, concat({effect::StopAudio{}, effect::CloseStream{}}, start())};
}

Step from(Idle idle, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) -> Step {
                return {Listening{}, start()};
            },
            [&](input::Gate g) -> Step {
                if (!g.line) return {idle, {}};
                std::string line = *g.line;
                return {Waiting{std::move(*g.line)},
                        {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [](input::LineExpired) -> Step {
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
                              return {Thinking{std::move(s.heard)},
                                      {effect::StopCapture{}, effect::EndStream{},
                                       effect::Vesk{VeskState::Thinking}}};
                          },
                          [&](input::Endpoint) -> Step {
                              return {Thinking{std::move(s.heard)},
                                      {effect::StopCapture{}, effect::Vesk{VeskState::Thinking}}};
                          },
                          [&](input::Transcript t) -> Step {
                              std::string heard = s.heard + t.final;
                              std::string line = heard + t.interim;
                              return {Listening{std::move(heard), std::move(t.interim)},
                                      {effect::Line{std::move(line)}}};
                          },
                          [](input::Finished) -> Step {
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
                std::string heard = s.heard + t.final;
                std::string line = heard;
                return {Thinking{std::move(heard)}, {effect::Line{std::move(line)}}};
            },
            [](input::Reply r) -> Step {
                std::string line = r.text;
                return {Speaking{std::move(r.text), false, false},
                        {effect::Vesk{VeskState::Speaking}, effect::Line{std::move(line)}}};
            },
            [](input::AudioStarted) -> Step {
                return {Speaking{"", true, false}, {effect::Vesk{VeskState::Speaking}}};
            },
            [&](input::Acting a) -> Step {
                return {std::move(s),
                        {effect::Vesk{VeskState::Acting}, effect::Line{std::move(a.text)}}};
            },
            [](input::Needs n) -> Step {
                std::string line = n.text;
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
                s.reply += r.text;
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
                return {Asking{std::move(n.text), s.audio, false},
                        {effect::Vesk{VeskState::NeedsYou}, effect::Line{std::move(line)}}};
            },
            [&](input::Finished) -> Step {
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
                if (!s.finished) return {std::move(s), {}};
                return {Idle{}, {effect::Vesk{VeskState::Idle}, effect::Line{std::move(s.reply)}}};
            },
            [&](auto&&) -> Step {
                return {std::move(s), {}};
            },
        },
        std::move(in));
}

Step from(Asking s, Input in) {
    return std::visit(
        Overloaded{
            [](input::Key) { return barge_in(); },
            [&](input::AudioStarted) -> Step {
                s.audio = true;
                return {std::move(s), {}};
            },
            [](input::Gate g) -> Step {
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
    return {effect::OpenStream{}, effect::SendContext{}, effect::StartCapture{},
            effect::Vesk{VeskState::Listening}, effect::Line{}};
}

std::pair<State, Effects> step(State state, Input input) {
    // Rules shared by every state in which a turn runs.
    if (!at_rest(state)) {
        if (auto* i = std::get_if<input::Insert>(&input)) {
            return {std::move(state), {effect::Insert{std::move(i->text)}}};
        }
        if (auto* r = std::get_if<input::Replace>(&input)) {
            return {std::move(state), {effect::Replace{std::move(r->from), std::move(r->to)}}};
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
