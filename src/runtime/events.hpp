#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "turn/mode.hpp"
#include "turn/turn.hpp"

// The events the program sends to its pages, and their payloads as compact JSON.
namespace tavrel::runtime {

namespace event {
inline constexpr std::string_view state = "vesk:state";
inline constexpr std::string_view mode = "vesk:mode";
inline constexpr std::string_view line = "vesk:line";
inline constexpr std::string_view audio = "vesk:audio";
inline constexpr std::string_view audio_end = "vesk:audio-end";
inline constexpr std::string_view audio_stop = "vesk:audio-stop";
inline constexpr std::string_view mic = "vesk:mic";
}  // namespace event

// Where events go: every page that may listen. Callable from any thread; the events of one
// caller arrive in the order it emitted them. Emitting never fails the caller.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, std::string payload) noexcept = 0;
};

std::string state_payload(turn::VeskState s);     // {"state":"listening"}
std::string mode_payload(const turn::Mode& m);    // {"mode":"record"}
std::string line_payload(std::string_view text);  // {"text":"…"}
std::string audio_payload(std::uint64_t gen,
                          std::span<const std::byte> bytes);     // {"gen":1,"data":"…"}
std::string gen_payload(std::uint64_t gen);                      // {"gen":1}
std::string mic_payload(std::span<const std::int16_t> samples);  // {"data":"…"}, 16-bit LE

// Standard Base64 (RFC 4648, "+" and "/", padded).
std::string base64(std::span<const std::byte> bytes);

void emit_state(EventSink& sink, turn::VeskState s);
void emit_line(EventSink& sink, std::string_view text);
void emit_mode(EventSink& sink, const turn::Mode& m);

}  // namespace tavrel::runtime
