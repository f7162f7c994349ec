/*
 * Checks the bookkeeping of a typist and its worker thread against a keyboard that only records
 * what it is asked to do. A table of steps drives a typist under a hand-set clock, then compares
 * the keyboard calls, the remembered history and the log with what is expected. Two further tests
 * cover how the history is cut and how the worker handles its messages and ends.
 */
#include <gtest/gtest.h>

#include "support/log_lines.hpp"
#include "typing/typing.hpp"

namespace tavrel::typing {
namespace {

using namespace std::chrono_literals;
using Time = std::chrono::steady_clock::time_point;

// Stands in for the synthesizer so that the worker's bookkeeping (thousands of characters,
// seconds of delay) runs without typing; the real one is tested against a GTK entry.
struct RecordingKeyboard {
    std::vector<std::string> calls;
    // Read at each call, not when keyboard() is made, so a test can flip it between steps.
    bool failing = false;

    // The returned functions point to this object, so it must outlive whatever uses them. A call
    // is recorded before the failure check, so failed attempts appear in `calls` too.
    typing::Keyboard keyboard() {
        return {
            [this](std::string_view text) -> Result<void> {
                calls.push_back("insert " + std::string(text));
                if (failing) return fail("connecting to the keyboard synthesizer", Error("gone"));
                return {};
            },
            [this](std::string_view from, std::string_view to) -> Result<void> {
                calls.push_back("retype " + std::string(from) + " -> " + std::string(to));
                if (failing) return fail("sending Backspace");
                return {};
            },
        };
    }
};

struct Step {
    std::chrono::milliseconds at;  // since the worker started
    Typing message;
    bool keyboard_fails = false;
};

struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> calls;
    std::string history;
    std::string log;
};

Typing insert(std::string text) {
    return {Typing::Insert{std::move(text)}};
}
Typing replace(std::string from, std::string to) {
    return {Typing::Replace{std::move(from), std::move(to)}};
}

// A correction reaches the keyboard only when the history ends with its `from` and at most 10 s
// have passed since the last successful typing. Success restarts the wait: in the unchanged
// correction case, the step at 18 s comes 9 s after the one at 9 s and is in time. Failure does
// not: after the failed correction at 1 s, the next one at 12 s is logged as 12 s late, not 11.
TEST(Typist, TypesCorrectsOrSkipsAsTheHistoryAndTheClockAllow) {
    // Delays are logged in whole seconds, rounded down: 10001 ms is refused, yet logged as 10 s
    // late.
    const Case cases[] = {
        {"a correction in time",
         {{0ms, insert("hello wrld")}, {2s, replace("wrld", "world")}},
         {"insert hello wrld", "retype wrld -> world"},
         "hello world",
         ""},
        {"the field moved on",
         {{0ms, insert("hello world!")}, {1s, replace("wrld", "world")}},
         {"insert hello world!"},
         "hello world!",
         "[info] replace skipped: the field moved on\n"},
        {"late by 12.5 s",
         {{0ms, insert("wrld")}, {12500ms, replace("wrld", "world")}},
         {"insert wrld"},
         "wrld",
         "[info] replace skipped: 12 s late\n"},
        {"exactly 10 s is in time",
         {{0ms, insert("wrld")}, {10s, replace("wrld", "world")}},
         {"insert wrld", "retype wrld -> world"},
         "world",
         ""},
        {"late from the start, before any typing",
         {{10001ms, replace("", "x")}},
         {},
         "",
         "[info] replace skipped: 10 s late\n"},
        {"an unchanged correction still counts as typing",
         {{0ms, insert("same")}, {9s, replace("same", "same")}, {18s, replace("me", "ma")}},
         {"insert same", "retype same -> same", "retype me -> ma"},
         "sama",
         ""},
        {"an empty from types all of to",
         {{0ms, insert("a")}, {1s, replace("", " b")}},
         {"insert a", "retype  ->  b"},
         "a b",
         ""},
        {"characters, not bytes",
         {{0ms, insert("café")}, {1s, replace("é", "e")}},
         {"insert café", "retype é -> e"},
         "cafe",
         ""},
        {"a failed insertion is not remembered",
         {{0ms, insert("one")}, {1s, insert("two"), true}, {2s, replace("two", "2")}},
         {"insert one", "insert two"},
         "one",
         "[error] inserting text: connecting to the keyboard synthesizer: gone\n"
         "[info] replace skipped: the field moved on\n"},
        {"a failed correction changes nothing",
         {{0ms, insert("wrld")}, {1s, replace("wrld", "world"), true}, {12s, replace("wrld", "x")}},
         {"insert wrld", "retype wrld -> world"},
         "wrld",
         "[error] replacing text: sending Backspace\n[info] replace skipped: 12 s late\n"},
    };
    for (const Case& c : cases) {
        RecordingKeyboard keys;
        const Time start{};
        Time now = start;
        const test::LogLines log;
        // The lambda refers to `now`, so assigning to it below moves the typist's clock without
        // waiting.
        typing::Typist typist(keys.keyboard(), [&] { return now; });
        for (const Step& step : c.steps) {
            now = start + step.at;
            keys.failing = step.keyboard_fails;
            typist.handle(step.message);
        }
        EXPECT_EQ(keys.calls, c.calls) << c.what;
        EXPECT_EQ(typist.history(), c.history) << c.what;
        EXPECT_EQ(log.text(), c.log) << c.what;
    }
}

TEST(Typist, KeepsTheLast2048CharactersOnceItPasses4096) {
    RecordingKeyboard keys;
    // The clock stands still, so no correction here can be late.
    typing::Typist typist(keys.keyboard(), [] { return Time{}; });
    // The two-byte é makes a block 1001 bytes long, so a cut by bytes would keep 46 leading x, not
    // 48.
    const std::string block = "é" + std::string(999, 'x');  // 1000 characters
    for (int i = 0; i < 4; ++i) typist.handle(insert(block));
    EXPECT_EQ(typist.history().size(), 4 * block.size());  // 4000 characters: under the limit
    typist.handle(insert(block));
    // 5000 characters are cut to the last 2048: 48 of the third block, then two whole ones.
    EXPECT_EQ(typist.history(), std::string(48, 'x') + block + block);

    const test::LogLines log;
    // This text was typed, but with 2049 characters it is one longer than what is kept.
    typist.handle(replace(std::string(49, 'x') + block + block, "y"));
    EXPECT_EQ(log.text(), "[info] replace skipped: the field moved on\n");
    // The leading x is the end of the block before. Removing these 1001 characters leaves 48 x and
    // a block without its final x.
    typist.handle(replace("x" + block, "y"));
    EXPECT_EQ(typist.history(), std::string(48, 'x') + block.substr(0, block.size() - 1) + "y");
}

TEST(TypingWorker, HandlesMessagesInOrderAndEndsWithTheLastSender) {
    RecordingKeyboard keys;
    auto worker = typing::start(keys.keyboard());
    {
        // Moved out so that the two senders in this block are the last ones; the join below relies
        // on both being gone.
        const typing::Sender sender = std::move(worker.sender);
        const typing::Sender copy = sender;
        sender.send(insert("hello wrld"));
        copy.send(replace("wrld", "world"));
    }
    // The worker thread fills `calls`, so they are read only after the join.
    worker.thread.join();
    EXPECT_EQ(keys.calls, (std::vector<std::string>{"insert hello wrld", "retype wrld -> world"}));
}

}  // namespace
}  // namespace tavrel::typing
