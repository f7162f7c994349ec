/*
 * Checks turn::step, the function that takes a turn's state and one input and gives the next state
 * with a list of effects. The effects are only compared as values, never carried out, so a case
 * needs nothing but its literals. Single transitions sit in one table that a parameterised test
 * walks, one call to step for each row. Behaviour that shows only over several inputs has plain
 * tests, which feed the state one call returns into the next. Expected lists shared by several
 * rows are built once, above the table.
 */
#include <gtest/gtest.h>

#include "turn/turn.hpp"

namespace tavrel::turn {

// Has the signature GoogleTest looks for when it prints a value, and gives debug's text for the
// effect.
void PrintTo(const Effect& e, std::ostream* os) {
    *os << debug(e);
}

namespace {

using namespace state;
namespace in = input;
namespace fx = effect;

constexpr auto vesk = [](VeskState s) { return fx::Vesk{s}; };
// Taken from turn::start() instead of being spelled out, so the rows check which inputs begin a
// turn and not what beginning one consists of. barge_in and the table copy it while they are
// initialised, which works because globals of one source file are initialised in the order they
// are defined.
const auto start = turn::start();

// Takes `a` by value and appends to that copy, so `start` stays as it is and can still be expected
// alone.
Effects concat(Effects a, const Effects& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// What a key press gives in Thinking, Speaking and Asking: the running turn is cut first, then a
// new one begins. In Idle and Waiting the same press gives `start` alone, as there is nothing left
// to cut.
const Effects barge_in = concat({fx::StopAudio{}, fx::CloseStream{}}, start);
// The one ending that Listening, Thinking, Speaking and Asking share on a failure. It is the same
// list in each, so Thinking expects StopCapture too, although the step into Thinking already gave
// one. Idle and Waiting drop the failure instead, message included.
const Effects failed(std::string m) {
    return {fx::StopCapture{}, fx::StopAudio{}, fx::CloseStream{}, vesk(VeskState::Idle),
            fx::Line{std::move(m)}};
}

// One transition: `from` and `input` go in, `to` and `effects` must come out. A dropped input is a
// row whose `to` repeats `from` and whose effects are empty. Empty effects alone do not mean
// dropped: AudioStarted in Speaking gives none, yet sets a flag in the state.
struct Row {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores; GoogleTest refuses other names.
    const char* name;
    State from;
    Input input;
    State to;
    Effects effects;
};

// Prints the parameter as its name where GoogleTest would otherwise dump the bytes of the struct.
void PrintTo(const Row& r, std::ostream* os) {
    *os << r.name;
}

// Carries only the row. The plain tests further down share the name Step but not this fixture; the
// table's cases run under Table/Step, so a filter on Step.* picks just the plain ones.
class Step : public testing::TestWithParam<Row> {};

TEST_P(Step, GivesTheStateAndTheEffectsInOrder) {
    const Row& row = GetParam();
    auto [to, effects] = turn::step(row.from, row.input);
    // Compared with == inside EXPECT_TRUE, so a failure prints only which alternative each state
    // holds. Two equal indexes in the message mean that the kind of state is right and a field
    // differs, such as the text or a flag.
    EXPECT_TRUE(to == row.to) << "state index " << to.index() << ", expected " << row.to.index();
    // Order and number count here, not just which effects are present.
    EXPECT_EQ(effects, row.effects);
}

// Listening holds the heard text and the interim: " world" with interim " and" turns {"hello",
// "wor"} into {"hello world", " and"}, so final text is appended and the interim replaced. In
// Speaking and Asking the first flag says that audio started, the second that the server finished.
// With audio, Finished only sets the second flag, and PlaybackDone then ends the state; without
// audio, Finished ends it at once. PlaybackDone before Finished is dropped. Needs carries the
// audio flag into Asking but clears the finished one.
const Row rows[] = {
    // Idle
    {"IdleKeyStartsATurn", Idle{}, in::Key{}, Listening{"", ""}, start},
    {"IdleGateWithLineWaits",
     Idle{},
     in::Gate{"Approve?"},
     Waiting{"Approve?"},
     {vesk(VeskState::NeedsYou), fx::Line{"Approve?"}}},
    {"IdleGateWithoutLineIsDropped", Idle{}, in::Gate{}, Idle{}, {}},
    {"IdleLineExpiredClears",
     Idle{},
     in::LineExpired{},
     Idle{},
     {vesk(VeskState::Idle), fx::Line{""}}},
    {"IdleStaleFailedIsDropped",
     Idle{},
     in::Failed{"connection to the server was lost"},
     Idle{},
     {}},
    {"IdleInsertIsDropped", Idle{}, in::Insert{"x"}, Idle{}, {}},
    {"IdleReplaceIsDropped", Idle{}, in::Replace{"a", "b"}, Idle{}, {}},
    {"IdleEndpointIsDropped", Idle{}, in::Endpoint{}, Idle{}, {}},

    // Listening
    {"ListeningKeyEndsSpeech",
     Listening{"hi", "the"},
     in::Key{},
     Thinking{"hi"},
     {fx::StopCapture{}, fx::EndStream{}, vesk(VeskState::Thinking)}},
    {"ListeningEndpointDropsInterim",
     Listening{"hi", "the"},
     in::Endpoint{},
     Thinking{"hi"},
     {fx::StopCapture{}, vesk(VeskState::Thinking)}},
    {"ListeningTranscriptGrows",
     Listening{"hello", "wor"},
     in::Transcript{" world", " and"},
     Listening{"hello world", " and"},
     {fx::Line{"hello world and"}}},
    {"ListeningEmptyFinalKeepsHeard",
     Listening{"hello", "wor"},
     in::Transcript{"", "ld"},
     Listening{"hello", "ld"},
     {fx::Line{"hellold"}}},
    {"ListeningInsertPassesThrough",
     Listening{"a", "b"},
     in::Insert{"typed"},
     Listening{"a", "b"},
     {fx::Insert{"typed"}}},
    {"ListeningReplacePassesThrough",
     Listening{},
     in::Replace{"teh", "the"},
     Listening{},
     {fx::Replace{"teh", "the"}}},
    {"ListeningFinishedEndsAtOnce",
     Listening{"a", "b"},
     in::Finished{},
     Idle{},
     {fx::StopCapture{}, fx::CloseStream{}, vesk(VeskState::Idle), fx::Line{""}}},
    {"ListeningFailedEnds", Listening{"a", "b"}, in::Failed{"microphone: busy"}, Idle{},
     failed("microphone: busy")},
    {"ListeningReplyIsDropped", Listening{"a", ""}, in::Reply{"Sure"}, Listening{"a", ""}, {}},
    {"ListeningActingIsDropped", Listening{}, in::Acting{"searching"}, Listening{}, {}},
    {"ListeningNeedsIsDropped", Listening{}, in::Needs{"Which?"}, Listening{}, {}},
    {"ListeningLineExpiredIsDropped", Listening{}, in::LineExpired{}, Listening{}, {}},

    // Thinking
    {"ThinkingKeyBargesIn", Thinking{"hi"}, in::Key{}, Listening{}, barge_in},
    {"ThinkingTranscriptIgnoresInterim",
     Thinking{"hi"},
     in::Transcript{" there", " x"},
     Thinking{"hi there"},
     {fx::Line{"hi there"}}},
    {"ThinkingReplySpeaks",
     Thinking{"hi"},
     in::Reply{"Sure"},
     Speaking{"Sure", false, false},
     {vesk(VeskState::Speaking), fx::Line{"Sure"}}},
    {"ThinkingAudioSpeaksWithoutLine",
     Thinking{"hi"},
     in::AudioStarted{},
     Speaking{"", true, false},
     {vesk(VeskState::Speaking)}},
    {"ThinkingActingKeepsState",
     Thinking{"hi"},
     in::Acting{"opening"},
     Thinking{"hi"},
     {vesk(VeskState::Acting), fx::Line{"opening"}}},
    {"ThinkingNeedsAsks",
     Thinking{"hi"},
     in::Needs{"Which file?"},
     Asking{"Which file?", false, false},
     {vesk(VeskState::NeedsYou), fx::Line{"Which file?"}}},
    {"ThinkingFinishedWithoutReplyClears",
     Thinking{"hi"},
     in::Finished{},
     Idle{},
     {fx::CloseStream{}, vesk(VeskState::Idle), fx::Line{""}}},
    {"ThinkingFailedEnds", Thinking{"hi"}, in::Failed{"connection to the server was lost"}, Idle{},
     failed("connection to the server was lost")},
    {"ThinkingInsertPassesThrough", Thinking{}, in::Insert{"x"}, Thinking{}, {fx::Insert{"x"}}},
    {"ThinkingEndpointIsDropped", Thinking{"hi"}, in::Endpoint{}, Thinking{"hi"}, {}},
    {"ThinkingPlaybackDoneIsDropped", Thinking{}, in::PlaybackDone{}, Thinking{}, {}},

    // Speaking
    {"SpeakingKeyBargesIn", Speaking{"Ok", true, false}, in::Key{}, Listening{}, barge_in},
    {"SpeakingReplyAppends",
     Speaking{"", true, false},
     in::Reply{"Sure"},
     Speaking{"Sure", true, false},
     {vesk(VeskState::Speaking), fx::Line{"Sure"}}},
    {"SpeakingReplyAppendsToText",
     Speaking{"Sure", false, false},
     in::Reply{", done"},
     Speaking{"Sure, done", false, false},
     {vesk(VeskState::Speaking), fx::Line{"Sure, done"}}},
    {"SpeakingAudioStartedSetsFlag",
     Speaking{"Ok", false, false},
     in::AudioStarted{},
     Speaking{"Ok", true, false},
     {}},
    {"SpeakingActingKeepsState",
     Speaking{"Ok", true, false},
     in::Acting{"saving"},
     Speaking{"Ok", true, false},
     {vesk(VeskState::Acting), fx::Line{"saving"}}},
    {"SpeakingNeedsCarriesAudio",
     Speaking{"Ok", true, true},
     in::Needs{"Which file?"},
     Asking{"Which file?", true, false},
     {vesk(VeskState::NeedsYou), fx::Line{"Which file?"}}},
    {"SpeakingFinishedWithAudioWaitsForPlayback",
     Speaking{"Done.", true, false},
     in::Finished{},
     Speaking{"Done.", true, true},
     {fx::CloseStream{}, fx::EndAudio{}}},
    {"SpeakingFinishedWithoutAudioKeepsReply",
     Speaking{"Ok", false, false},
     in::Finished{},
     Idle{},
     {fx::CloseStream{}, vesk(VeskState::Idle), fx::Line{"Ok"}}},
    {"SpeakingPlaybackDoneBeforeFinishedIsDropped",
     Speaking{"Done.", true, false},
     in::PlaybackDone{},
     Speaking{"Done.", true, false},
     {}},
    {"SpeakingPlaybackDoneAfterFinishedEnds",
     Speaking{"Done.", true, true},
     in::PlaybackDone{},
     Idle{},
     {vesk(VeskState::Idle), fx::Line{"Done."}}},
    {"SpeakingFailedEnds", Speaking{"Ok", true, false}, in::Failed{"server: overloaded"}, Idle{},
     failed("server: overloaded")},
    {"SpeakingReplacePassesThrough",
     Speaking{},
     in::Replace{"a", "b"},
     Speaking{},
     {fx::Replace{"a", "b"}}},
    {"SpeakingTranscriptIsDropped", Speaking{"Ok"}, in::Transcript{"x", "y"}, Speaking{"Ok"}, {}},
    {"SpeakingGateIsDropped", Speaking{"Ok"}, in::Gate{"Approve?"}, Speaking{"Ok"}, {}},

    // Asking
    {"AskingKeyBargesIn", Asking{"Which?", true, false}, in::Key{}, Listening{}, barge_in},
    {"AskingAudioStartedSetsFlag",
     Asking{"Which?", false, false},
     in::AudioStarted{},
     Asking{"Which?", true, false},
     {}},
    {"AskingInsertPassesThrough",
     Asking{"Which?"},
     in::Insert{"x"},
     Asking{"Which?"},
     {fx::Insert{"x"}}},
    {"AskingGateWithLineWaits",
     Asking{"Which?", true, false},
     in::Gate{"Send mail?"},
     Waiting{"Send mail?"},
     {fx::StopAudio{}, fx::CloseStream{}, vesk(VeskState::NeedsYou), fx::Line{"Send mail?"}}},
    {"AskingGateWithoutLineRests",
     Asking{"Which?"},
     in::Gate{},
     Idle{},
     {fx::StopAudio{}, fx::CloseStream{}, vesk(VeskState::Idle), fx::Line{""}}},
    {"AskingFinishedWithAudioWaitsForPlayback",
     Asking{"Which file?", true, false},
     in::Finished{},
     Asking{"Which file?", true, true},
     {fx::CloseStream{}, fx::EndAudio{}}},
    {"AskingFinishedWithoutAudioWaits",
     Asking{"Which file?", false, false},
     in::Finished{},
     Waiting{"Which file?"},
     {fx::CloseStream{}}},
    {"AskingPlaybackDoneAfterFinishedWaits",
     Asking{"Which file?", true, true},
     in::PlaybackDone{},
     Waiting{"Which file?"},
     {}},
    {"AskingPlaybackDoneBeforeFinishedIsDropped",
     Asking{"Which?", true, false},
     in::PlaybackDone{},
     Asking{"Which?", true, false},
     {}},
    {"AskingFailedEnds", Asking{"Which?"}, in::Failed{"m"}, Idle{}, failed("m")},
    {"AskingReplyIsDropped", Asking{"Which?"}, in::Reply{"x"}, Asking{"Which?"}, {}},

    // Waiting
    {"WaitingKeyStartsATurnWithoutCutting", Waiting{"Which?"}, in::Key{}, Listening{}, start},
    {"WaitingGateWithLineReplacesText",
     Waiting{"Which?"},
     in::Gate{"Send mail?"},
     Waiting{"Send mail?"},
     {vesk(VeskState::NeedsYou), fx::Line{"Send mail?"}}},
    {"WaitingGateWithoutLineRests",
     Waiting{"Which?"},
     in::Gate{},
     Idle{},
     {vesk(VeskState::Idle), fx::Line{""}}},
    {"WaitingStaleFailedIsDropped", Waiting{"Which?"}, in::Failed{"lost"}, Waiting{"Which?"}, {}},
    {"WaitingInsertIsDropped", Waiting{"Which?"}, in::Insert{"x"}, Waiting{"Which?"}, {}},
    {"WaitingLineExpiredIsDropped", Waiting{"Which?"}, in::LineExpired{}, Waiting{"Which?"}, {}},

    // What the program says, and a press without a session: the line (and the look) only,
    // whatever the turn is doing.
    {"IdleSayShowsTheText",
     Idle{},
     in::Say{"Checking for updates…"},
     Idle{},
     {fx::Line{"Checking for updates…"}}},
    {"IdleSayEmptyHidesTheLine", Idle{}, in::Say{""}, Idle{}, {fx::Line{""}}},
    {"ListeningSayKeepsTheTurn",
     Listening{"hi", "the"},
     in::Say{"Tavrel 0.4 is the latest"},
     Listening{"hi", "the"},
     {fx::Line{"Tavrel 0.4 is the latest"}}},
    {"SpeakingSayKeepsTheReply",
     Speaking{"Ok", true, false},
     in::Say{"x"},
     Speaking{"Ok", true, false},
     {fx::Line{"x"}}},
    {"WaitingSayKeepsTheQuestion",
     Waiting{"Which?"},
     in::Say{"x"},
     Waiting{"Which?"},
     {fx::Line{"x"}}},
    {"IdleNeedsSignInAsksForIt",
     Idle{},
     in::NeedsSignIn{},
     Idle{},
     {vesk(VeskState::NeedsYou), fx::Line{"Sign in to Tavrel"}}},
    {"ThinkingNeedsSignInKeepsTheTurn",
     Thinking{"hi"},
     in::NeedsSignIn{},
     Thinking{"hi"},
     {vesk(VeskState::NeedsYou), fx::Line{"Sign in to Tavrel"}}},
    {"WaitingNeedsSignInKeepsTheQuestion",
     Waiting{"Which?"},
     in::NeedsSignIn{},
     Waiting{"Which?"},
     {vesk(VeskState::NeedsYou), fx::Line{"Sign in to Tavrel"}}},
};

// Makes one test of each row, so a new row runs without further registration. The first one is
// Table/Step.GivesTheStateAndTheEffectsInOrder/IdleKeyStartsATurn.
INSTANTIATE_TEST_SUITE_P(Table, Step, testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Step, AfterEndpointALateTranscriptExtendsHeard) {
    // The interim "the" is dropped here, and only "hi" goes on into Thinking.
    auto [thinking, e1] = turn::step(Listening{"hi", "the"}, in::Endpoint{});
    // The late final text joins what was heard: "hi" and " there" give "hi there", with no trace
    // of the dropped interim.
    auto [next, e2] = turn::step(std::move(thinking), in::Transcript{" there", ""});
    EXPECT_TRUE(next == State{Thinking{"hi there"}});
    EXPECT_EQ(e2, Effects{fx::Line{"hi there"}});
}

// However much a server sends, the line and what the turn keeps hold the end of it, cut at a
// character's start.
TEST(Step, ALongTextKeepsItsEndWithinTheLinesLimit) {
    const std::string piece = std::string(999, 'a') + "é";  // 1001 bytes, a character across
    // Needs a list that is not empty and ends in a Line: std::get throws on another effect. The
    // text is returned as a copy, so it outlives the list.
    const auto last_line = [](const Effects& effects) {
        return std::get<fx::Line>(effects.back()).text;
    };
    // `end` is what the line must finish with after the last round; with an interim, that is the
    // piece followed by the "x".
    const struct {
        const char* name;
        State from;
        Input input;
        std::string end;
    } cases[] = {
        {"reply", Speaking{"", true, false}, in::Reply{piece}, piece},
        {"heard", Listening{}, in::Transcript{piece, ""}, piece},
        {"heard and interim", Listening{}, in::Transcript{piece, "x"}, piece + "x"},
        {"heard after the endpoint", Thinking{}, in::Transcript{piece, ""}, piece},
    };
    for (const auto& c : cases) {
        // A copy, because the cases are const and each round moves the state into step and puts
        // the returned one in its place.
        State state = c.from;
        std::string line;
        // A hundred pieces of 1001 bytes make 100,100 bytes. The lower bound below holds only
        // while that exceeds line_limit, so a much larger limit needs more rounds.
        for (int i = 0; i < 100; ++i) {
            auto [next, effects] = turn::step(std::move(state), c.input);
            state = std::move(next);
            line = last_line(effects);
        }
        EXPECT_LE(line.size(), line_limit) << c.name;
        // A UTF-8 character has at most four bytes, so moving the cut to the next character's
        // start loses at most three: line_limit - 3 is the shortest length accepted.
        EXPECT_GT(line.size(), line_limit - 4) << c.name;
        // Bytes of the form 10xxxxxx continue a character. "é" is C3 A9: C3 masked gives C0 and
        // passes, while A9 gives 80, which would mean the cut fell inside it.
        EXPECT_NE(static_cast<unsigned char>(line.front()) & 0xC0, 0x80) << c.name;
        EXPECT_TRUE(line.ends_with(c.end)) << c.name;
    }
    // A single piece larger than the line, and a question, keep their end too.
    const std::string huge(1 << 20, 'q');
    auto [asking, effects] = turn::step(Thinking{}, in::Needs{huge + "?"});
    // Each character here is one byte, so the cut is exact: of 1,048,577 bytes the last line_limit
    // stay, the question mark among them.
    EXPECT_EQ(last_line(effects), std::string(line_limit - 1, 'q') + "?");
    // The kept question is bounded as well as the shown line, since Waiting later takes over this
    // text.
    EXPECT_EQ(std::get<Asking>(asking).text.size(), line_limit);
    // Say leaves the state alone, so only the line can be checked.
    auto [idle, said] = turn::step(Idle{}, in::Say{huge + "!"});
    EXPECT_EQ(last_line(said), std::string(line_limit - 1, 'q') + "!");
}

}  // namespace
}  // namespace tavrel::turn
