/*
 * Pins the exact text of names and debug forms in the turn code. Each test walks a table of values
 * and expected strings, so a new effect, mode or state is covered by adding a row.
 */
#include <gtest/gtest.h>

#include "turn/mode.hpp"
#include "turn/turn.hpp"

namespace tavrel::turn {
namespace {

TEST(Debug, EffectsRenderAsTheRuntimeLogsThem) {
    const struct {
        Effect effect;
        const char* text;
    } cases[] = {
        {effect::OpenStream{}, "OpenStream"},
        {effect::CloseStream{}, "CloseStream"},
        {effect::EndAudio{}, "EndAudio"},
        {effect::Vesk{VeskState::Thinking}, "Vesk(Thinking)"},
        {effect::Vesk{VeskState::NeedsYou}, "Vesk(NeedsYou)"},
        {effect::Line{""}, R"(Line(""))"},
        {effect::Line{"say \"hi\"\\ now\n\ttab\r"}, R"(Line("say \"hi\"\\ now\n\ttab\r"))"},
        {effect::Line{std::string("nul\0bell\x07", 9)}, R"(Line("nul\0bell\u{7}"))"},
        {effect::Line{"日本 é"}, R"(Line("日本 é"))"},
        {effect::Line{"bad \xff byte"}, "Line(\"bad \xEF\xBF\xBD byte\")"},
        {effect::Replace{"teh", "the \"x\""}, R"(Replace { from: "teh", to: "the \"x\"" })"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug(c.effect), c.text);
}

TEST(Mode, QueryNameAndDebugForm) {
    // The query's mode is not always the name: Record is called record but asks for mode=note,
    // with its id as a second parameter.
    const struct {
        Mode mode;
        const char* query;
        const char* name;
        const char* debug;
    } cases[] = {
        {{Mode::Normal{}}, "mode=chat&endpoint=1", "normal", "Normal"},
        {{Mode::Dictate{}}, "mode=dictate&stream=1", "dictate", "Dictate"},
        {{Mode::Record{"3f2b8c1e-0d4a-4b6e-9a57-2c1d0e8f6a90"}},
         "mode=note&note=3f2b8c1e-0d4a-4b6e-9a57-2c1d0e8f6a90",
         "record",
         R"(Record("3f2b8c1e-0d4a-4b6e-9a57-2c1d0e8f6a90"))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mode.query(), c.query);
        EXPECT_EQ(c.mode.name(), c.name);
        EXPECT_EQ(c.mode.debug(), c.debug);
    }
    // Two Records are equal only when their ids are.
    EXPECT_EQ(Mode{Mode::Record{"a"}}, Mode{Mode::Record{"a"}});
    EXPECT_NE(Mode{Mode::Record{"a"}}, Mode{Mode::Record{"b"}});
}

TEST(VeskState, WireNames) {
    // NeedsYou gets a hyphen, so lowering the enumerator's case would not give its wire name.
    const std::pair<VeskState, const char*> cases[] = {
        {VeskState::Idle, "idle"},         {VeskState::Listening, "listening"},
        {VeskState::Thinking, "thinking"}, {VeskState::Speaking, "speaking"},
        {VeskState::Acting, "acting"},     {VeskState::NeedsYou, "needs-you"},
    };
    for (auto [state, wire] : cases) EXPECT_EQ(wire_name(state), wire);
}

}  // namespace
}  // namespace tavrel::turn
