/*
 * Checks on a real X display what the seam reads: the title and class of the active window, and
 * the text of PRIMARY or, failing that, CLIPBOARD. The SeamTest cases share one desktop and create
 * their own windows and selection owners, which go at the end of a scope so that the next case
 * starts without them. Whole reads go through read_bounded, which turns a hang into a failure. The
 * two plain tests at the end need no desktop: one points DISPLAY nowhere, the other only formats a
 * Seam.
 */
#include "seam/seam.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>

#include "seam/fixtures.hpp"
#include "support/desktop.hpp"

namespace tavrel::seam {
namespace {

using test::Owner;
using test::SelectionOwner;
using test::TestWindow;
using test::Text;

// Counts pieces, not bytes: repeat("é", 3000) is 3000 characters in 6000 bytes, which the tests of
// cutting rely on.
std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// seam::read, failing the test instead of hanging when it does not return.
Seam read_bounded() {
    // The launch policy is needed: a deferred task would never become ready, and wait_for would
    // report it as such at once.
    auto reading = std::async(std::launch::async, seam::read);
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "seam::read did not return";
        // Returning or throwing would not help here, because the destructor of a future from
        // std::async waits for its task, and so would hang with it.
        std::abort();
    }
    return reading.get();
}

class SeamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = std::make_unique<test::Desktop>(); }
    static void TearDownTestSuite() { desktop_.reset(); }
    // Static, so one desktop serves the whole suite; a window or owner that outlives its test
    // would be visible to the next one.
    static inline std::unique_ptr<test::Desktop> desktop_;
};

// The length is given because the string holds NULs: 5 + 1 + 5 + 1 = 12 bytes. Without it the
// constructor would stop after "xterm".
const std::string xterm_class("xterm\0XTerm\0", 12);

TEST_F(SeamTest, FocusedWindowReadsTitleAndClassAsClientsStoreThem) {
    // Expected values are title first, then class. Titles are cut at 4096 bytes before invalid
    // UTF-8 is replaced: "x" and 2047 two-byte characters fill 4095 bytes, and the one byte left
    // of the next "é" becomes U+FFFD. Each stray byte gets its own U+FFFD, so \xFF\xED\xA0\x80
    // gives four. Of the class, the last piece that is not empty counts.
    const struct {
        const char* what;
        TestWindow::Properties properties;
        seam::Focus expected;
    } cases[] = {
        {"a terminal",
         {Text{"UTF8_STRING", "me@host: ~"}, {}, xterm_class},
         {"me@host: ~", "XTerm"}},
        {"only WM_NAME", {{}, Text{"STRING", "plain"}, {}}, {"plain", ""}},
        {"empty _NET_WM_NAME", {Text{"UTF8_STRING", ""}, Text{"STRING", "old"}, {}}, {"old", ""}},
        {"both names", {Text{"UTF8_STRING", "new"}, Text{"STRING", "old"}, {}}, {"new", ""}},
        {"a COMPOUND_TEXT title", {{}, Text{"COMPOUND_TEXT", "compound"}, {}}, {"", ""}},
        {"_NET_WM_NAME of another type",
         {Text{"STRING", "latin"}, Text{"STRING", "old"}, {}},
         {"old", ""}},
        {"trailing NULs", {Text{"UTF8_STRING", std::string("doc\0\0", 5)}, {}, {}}, {"doc", ""}},
        {"NULs inside",
         {Text{"UTF8_STRING", std::string("a\0b\0", 4)}, {}, {}},
         {std::string("a\0b", 3), ""}},
        {"only NULs", {Text{"UTF8_STRING", std::string("\0\0", 2)}, {}, {}}, {"", ""}},
        {"non-Latin text", {Text{"UTF8_STRING", "日本語 — é"}, {}, {}}, {"日本語 — é", ""}},
        {"invalid UTF-8",
         {Text{"UTF8_STRING", "caf\xC3 \xFF\xED\xA0\x80!"}, {}, {}},
         {"caf\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD!", ""}},
        {"a Latin-1 STRING title", {{}, Text{"STRING", "caf\xE9"}, {}}, {"caf\uFFFD", ""}},
        {"a long title", {Text{"UTF8_STRING", repeat("x", 5000)}, {}, {}}, {repeat("x", 4096), ""}},
        {"a long title cut inside a character",
         {Text{"UTF8_STRING", "x" + repeat("é", 3000)}, {}, {}},
         {"x" + repeat("é", 2047) + "\uFFFD", ""}},
        {"class pieces around empty ones",
         {{}, {}, std::string("\0inst\0\0Cls\0\0", 12)},
         {"", "Cls"}},
        {"a class without NUL", {{}, {}, std::string("solo")}, {"", "solo"}},
        {"a class of NULs only", {{}, {}, std::string("\0\0", 2)}, {"", ""}},
        {"nothing set", {}, {"", ""}},
    };
    const test::Connection display = test::connect();
    for (const auto& c : cases) {
        TestWindow window(c.properties);
        EXPECT_EQ(seam::focused_window(display.get(), window.id()), c.expected) << c.what;
    }
}

TEST_F(SeamTest, FocusedWindowOfADestroyedWindowIsEmpty) {
    const test::Connection display = test::connect();
    TestWindow window({Text{"UTF8_STRING", "gone"}, {}, xterm_class});
    window.destroy();
    // Asking about a window that is gone raises an X error, and Xlib's default handler would end
    // the whole test program.
    EXPECT_EQ(seam::focused_window(display.get(), window.id()), seam::Focus{});
    // The connection still works after the trapped error.
    EXPECT_NE(XDefaultRootWindow(display.get()), 0u);
    EXPECT_EQ(XSync(display.get(), False), 1);
}

TEST_F(SeamTest, ReadsTheFocusedTerminalAndTheSelection) {
    TestWindow terminal(
        {Text{"UTF8_STRING", "me@host: ~/src"}, Text{"STRING", "old"}, xterm_class});
    terminal.show_focused();
    const SelectionOwner primary(Owner::Xclip, "PRIMARY", "selected \"words\"\n");
    const SelectionOwner clipboard(Owner::Xsel, "CLIPBOARD", "copied");

    const Seam seam = read_bounded();
    // Seam starts with the selection text, then class and title, while Focus has the title first.
    // PRIMARY wins over CLIPBOARD, and _NET_WM_NAME over the old WM_NAME.
    EXPECT_EQ(seam, (Seam{"selected \"words\"\n", "XTerm", "me@host: ~/src", "", "", true}));
    // The 17 characters are 8 for "selected", 1 space, 7 for the quoted word and 1 newline; the
    // newline counts because the text is not trimmed.
    EXPECT_EQ(seam::describe(seam), R"(seam: app "XTerm" title 14 chars clipboard 17 chars)");
}

TEST_F(SeamTest, ChoosesAndCutsTheSelectionText) {
    const std::string long_text = repeat("é", 25000);  // xsel sends this in pieces (INCR)
    const struct {
        const char* what;
        // An empty optional means that nobody owns that selection, which differs from an owner
        // whose text is white space, though both fall through to the clipboard. The no-break space
        // and the ideographic space count as white space too. The limit is 20 000 characters, not
        // bytes: "日" 20 000 times is 60 000 bytes and passes whole.
        std::optional<std::pair<Owner, std::string>> primary, clipboard;
        std::string expected;
    } cases[] = {
        {"both hold text", {{Owner::Xsel, "sel"}}, {{Owner::Xclip, "clip"}}, "sel"},
        {"only white space selected",
         {{Owner::Xclip, " \t\n\u00A0\u3000"}},
         {{Owner::Xsel, "clip"}},
         "clip"},
        {"selected text is not trimmed",
         {{Owner::Xclip, "  x \n"}},
         {{Owner::Xsel, "clip"}},
         "  x \n"},
        {"nothing selected", {}, {{Owner::Xclip, "clip"}}, "clip"},
        {"white space and no clipboard", {{Owner::Xsel, "   "}}, {}, ""},
        {"no owner at all", {}, {}, ""},
        {"25 000 characters", {{Owner::Xsel, long_text}}, {}, repeat("é", 20000)},
        {"exactly 20 000 characters",
         {{Owner::Xsel, repeat("日", 20000)}},
         {},
         repeat("日", 20000)},
        {"a long clipboard by xclip",
         {},
         {{Owner::Xclip, repeat("ab", 15000)}},
         repeat("ab", 10000)},
        {"invalid UTF-8", {{Owner::Xclip, "a\xFF\xC3"}}, {}, "a\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that both owners go before the next case, which may expect a
        // selection without an owner.
        std::optional<SelectionOwner> primary, clipboard;
        if (c.primary) primary.emplace(c.primary->first, "PRIMARY", c.primary->second);
        if (c.clipboard) clipboard.emplace(c.clipboard->first, "CLIPBOARD", c.clipboard->second);
        const Seam seam = read_bounded();
        EXPECT_EQ(seam.clipboard.size(), c.expected.size()) << c.what;
        // Compared as a bool so that a failure does not print two texts of up to 20 000
        // characters; the size check above gives the first hint.
        EXPECT_TRUE(seam.clipboard == c.expected) << c.what;
    }
}

TEST_F(SeamTest, AnOwnerThatNeverAnswersCostsABoundedWait) {
    // Stays for the whole test: the first read has to get past it to the clipboard, the second
    // finds both owners silent.
    const test::SilentOwner hung_primary("PRIMARY");
    {
        const SelectionOwner clipboard(Owner::Xclip, "CLIPBOARD", "clip");
        EXPECT_EQ(read_bounded().clipboard, "clip");
    }
    const test::SilentOwner hung_clipboard("CLIPBOARD");
    EXPECT_EQ(read_bounded().clipboard, "");
}

TEST_F(SeamTest, WithoutAFocusedWindowOnlyTheSelectionIsRead) {
    const SelectionOwner primary(Owner::Xclip, "PRIMARY", "sel");
    TestWindow gone({Text{"UTF8_STRING", "gone"}, {}, xterm_class});
    gone.destroy();
    // Zero is what a window manager sets when nothing is active; the id of the destroyed window
    // stands for a property that lags behind. Neither may cost the selection text.
    for (Window active : {Window{0}, gone.id()}) {
        test::set_active_window(active);
        EXPECT_EQ(read_bounded(), (Seam{"sel", "", "", "", "", true})) << active;
    }
}

TEST(Seam, WithoutADisplayEverythingIsEmpty) {
    const char* saved = getenv("DISPLAY");
    // Copied, because setenv and unsetenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> display =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    // The cast gives both elements one type; a bare nullptr beside a string literal would not let
    // the list's type be deduced.
    for (const char* value : {static_cast<const char*>(nullptr), ":4095"}) {
        if (value) {
            setenv("DISPLAY", value, 1);
        } else {
            unsetenv("DISPLAY");
        }
        EXPECT_EQ(read_bounded(), Seam{}) << (value ? value : "unset");
    }
    if (display) setenv("DISPLAY", display->c_str(), 1);
}

// The app's class is shown; the title, often private, only by its length in characters.
TEST(Seam, DescribeQuotesTheAppAndCountsTheTitleAndClipboard) {
    // Lengths are in characters: "日本 é" is 4, though 9 bytes. The expected lines are raw strings,
    // so the tab in the class must come out as a backslash and a t, which keeps the description on
    // one line.
    const struct {
        Seam seam;
        const char* line;
    } cases[] = {
        {{}, R"(seam: app "" title 0 chars clipboard 0 chars)"},
        {{"日本 é", "Gedit", "Re: «salary» 日本\n", "", "", true},
         R"(seam: app "Gedit" title 16 chars clipboard 4 chars)"},
        {{std::string(20000, 'x'), "x\ty", "t\x01", "", "", true},
         R"(seam: app "x\ty" title 2 chars clipboard 20000 chars)"},
    };
    for (const auto& c : cases) EXPECT_EQ(seam::describe(c.seam), c.line);
}

}  // namespace
}  // namespace tavrel::seam
