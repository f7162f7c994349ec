#include "app/modes.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fmt/format.h>

#include "app/hotkeys.hpp"
#include "util/log.hpp"

namespace tavrel::app {

namespace {

// The mode as the vesk's line names it.
std::string_view mode_name(const turn::Mode& mode) {
    if (std::holds_alternative<turn::Mode::Dictate>(mode.value)) return "Dictation";
    if (std::holds_alternative<turn::Mode::Record>(mode.value)) return "Notes";
    return "Conversation";
}

// A mode key only switches: the line says what starts the turn.
std::string mode_line(const turn::Mode& mode) {
    return fmt::format("{} — {}", mode_name(mode), how_to_talk());
}

}  // namespace

void set_mode(const runtime::MsgSender& runtime, runtime::ModeCell& cell, turn::Mode mode) {
    const bool changed = cell.update([&](turn::Mode& current) {
        if (current == mode) return false;
        current = mode;
        return true;
    });
    if (!changed) return;
    log::program().info("mode {}", mode.debug());
    // The next stream takes the mode from the cell at once; the runtime only announces it.
    std::string line = mode_line(mode);
    runtime.offer(runtime::Msg{std::nullopt,
                               runtime::loop_input::ModeChanged{std::move(mode), std::move(line)}});
}

std::string new_note_id() {
    // One generator per thread: it has state that concurrent calls must not share, and this way
    // needs no lock.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

void say(const runtime::MsgSender& runtime, std::string text) {
    runtime.offer(runtime::Msg{std::nullopt, turn::input::Say{std::move(text)}});
}

}  // namespace tavrel::app
