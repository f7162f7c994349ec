/*
 * Checks the Wayland reading of focus and selection against a headless sway shared by the
 * WaylandSeamTest cases. Windows are real foot terminals, and sway's own IPC tells when a focus
 * change has happened before the seam is read. Selections come from wl-copy for ordinary text, or
 * from DataControlOwner where a test must choose the types on offer or leave a request unanswered.
 * Both kinds of owner give their selection up when destroyed, so scopes decide what a read can
 * see.
 */
#include "seam/wayland.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>

#include "seam/data_control_owner.hpp"
#include "seam/seam.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sway.hpp"

namespace tavrel::seam {
namespace {

using namespace std::chrono_literals;
using test::DataControlOwner;

std::string repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// seam::read_wayland, failing the test instead of hanging when it does not return.
Seam read_bounded() {
    // Has to run on its own thread at once; a deferred task would never be ready, and the wait
    // below would count as a hang.
    auto reading = std::async(std::launch::async, read_wayland);
    if (reading.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "seam::read_wayland did not return";
        // Leaving the function would wait for the stuck task in the future's destructor, so the
        // program is ended instead.
        std::abort();
    }
    return reading.get();
}

// The app id of the node sway itself has focused, by its IPC: empty for a workspace.
std::string focused_by_sway(const test::HeadlessSway& sway) {
    const std::string tree = sway.message("-t get_tree");
    // "?" keeps a failed query apart from the empty string, which steps without a focused window
    // expect; otherwise a dead IPC would pass for an empty workspace.
    if (tree.empty()) return "?";
    // Depth first, and the first focused node ends the search. It is a std::function because a
    // lambda held by auto could not call itself by name; it captures itself by reference, so it
    // must not outlive this call.
    const std::function<std::optional<std::string>(const boost::json::object&)> find =
        [&](const boost::json::object& node) -> std::optional<std::string> {
        if (node.at("focused").as_bool()) {
            // A focused node whose app_id is missing or null also gives the empty string, the same
            // answer as a workspace.
            const auto* app = node.if_contains("app_id");
            return app != nullptr && app->is_string() ? std::string(app->as_string()) : "";
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const auto& child : node.at(children).as_array()) {
                if (auto found = find(child.as_object())) return found;
            }
        }
        return std::nullopt;
    };
    return find(boost::json::parse(tree).as_object()).value_or("?");
}

// A native Wayland terminal with the app id and title a test gives it; sleep keeps the title.
test::Process terminal(const std::string& app, const std::string& title) {
    return test::Process({"foot", "--app-id=" + app, "--title=" + title, "sleep", "1000"});
}

// wl-copy holding `text` in one selection until the object goes; waits until it is there.
class WlCopy {
  public:
    WlCopy(Selection selection, const std::string& text) : selection_(selection) {
        // Passed as a file on standard input, so that newlines at the end and invalid UTF-8 arrive
        // byte for byte.
        test::write_file(dir_.path() / "text", text);
        // Without --foreground wl-copy would go on serving from a background process, and ending
        // process_ would not release the selection.
        std::vector<std::string> argv{"wl-copy", "--foreground", "--type", "text/plain"};
        if (selection == Selection::Primary) argv.emplace_back("--primary");
        process_.emplace(argv, test::ProcessOptions{.input_file = (dir_.path() / "text").string(),
                                                    .keep_fd = -1,
                                                    .output_file = {}});
        if (!test::wait_until([&] { return is_set(selection_); }, 10s))
            ADD_FAILURE() << "wl-copy did not take the selection";
    }
    // The process has to end before the wait, since the selection lasts as long as it does. That
    // is why process_ is an optional that can be reset here rather than left to the member
    // destructors.
    ~WlCopy() {
        process_.reset();
        // Its selection goes with it; the next case must not see it.
        if (!test::wait_until([&] { return !is_set(selection_); }, 10s))
            ADD_FAILURE() << "the selection outlived wl-copy";
    }

    // True when wl-paste exits with 0, that is, when there is something to list, whoever owns it.
    // The wait in the constructor therefore proves something only if the selection had no owner
    // before.
    static bool is_set(Selection selection) {
        return std::system(selection == Selection::Primary
                               ? "wl-paste --primary --list-types >/dev/null 2>&1"
                               : "wl-paste --list-types >/dev/null 2>&1") == 0;
    }

  private:
    Selection selection_;
    test::TempDir dir_{"wl-copy"};
    std::optional<test::Process> process_;
};

class WaylandSeamTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto sway = test::HeadlessSway::start();
        ASSERT_TRUE(sway) << sway.error().chain();
        sway_ = std::move(*sway);
    }
    static void TearDownTestSuite() { sway_.reset(); }
    static inline std::unique_ptr<test::HeadlessSway> sway_;
};

TEST_F(WaylandSeamTest, FocusIsTheActivatedToplevel) {
    const std::string notes_title = "draft — notes 日本";
    std::optional<test::Process> notes, mail;
    // The steps build on each other: each starts from the windows and focus the one before left,
    // so they cannot be reordered or run alone. An action only asks for the change; the loop waits
    // for it.
    const struct {
        const char* what;
        std::function<void()> act;
        Focus expected;
    } steps[] = {
        {"no window at all", [] {}, {}},
        {"a terminal opens and takes the focus",
         [&] { notes.emplace(terminal("org.tavrel.Notes", notes_title)); },
         {notes_title, "org.tavrel.Notes"}},
        {"a second one opens",
         [&] { mail.emplace(terminal("org.tavrel.Mail", "Inbox (3)")); },
         {"Inbox (3)", "org.tavrel.Mail"}},
        {"the focus moves back",
         [&] { sway_->message("'[app_id=org.tavrel.Notes] focus'"); },
         {notes_title, "org.tavrel.Notes"}},
        {"an empty workspace", [&] { sway_->message("workspace 2"); }, {}},
        {"back, and the focused window closes",
         [&] {
             sway_->message("workspace 1");
             sway_->message("'[app_id=org.tavrel.Notes] kill'");
         },
         {"Inbox (3)", "org.tavrel.Mail"}},
    };
    for (const auto& step : steps) {
        step.act();
        // Waiting on sway's own view allows a single read of the seam afterwards: a wrong answer
        // is then the seam's, not a matter of timing. It is an ASSERT because later steps depend
        // on this one.
        ASSERT_TRUE(
            test::wait_until([&] { return focused_by_sway(*sway_) == step.expected.app; }, 10s))
            << step.what << ": sway focused " << focused_by_sway(*sway_);
        const Seam seam = read_bounded();
        // Focus takes the title first, so the two fields are swapped on purpose.
        EXPECT_EQ((Focus{seam.title, seam.app}), step.expected) << step.what;
        EXPECT_EQ(seam.clipboard, "") << step.what;
    }
}

TEST_F(WaylandSeamTest, ChoosesAndCutsTheSelectionText) {
    // An empty optional starts no wl-copy at all. The limit counts characters: of the 75 000 bytes
    // of "日", 60 000 remain. In "a\xFF\xC3" each of the two bad bytes becomes a U+FFFD of its own.
    const struct {
        const char* what;
        std::optional<std::string> primary, clipboard;
        std::string expected;
    } cases[] = {
        {"both hold text", "selected \"words\"\n", "copied", "selected \"words\"\n"},
        {"only white space selected", " \t\n\u00A0\u3000", "copied", "copied"},
        {"selected text is not trimmed", "  x \n", "copied", "  x \n"},
        {"nothing selected", {}, "copied", "copied"},
        {"white space and no clipboard", "   ", {}, ""},
        {"no selection at all", {}, {}, ""},
        // 75 000 bytes: more than a pipe holds, so the owner writes while the reader reads.
        {"25 000 characters", repeat("日", 25000), {}, repeat("日", 20000)},
        {"exactly 20 000 characters", repeat("é", 20000), {}, repeat("é", 20000)},
        {"a long clipboard", {}, repeat("ab", 15000), repeat("ab", 10000)},
        {"invalid UTF-8", "a\xFF\xC3", {}, "a\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        // Local to the loop body, since the WlCopy destructor waits until its selection is gone
        // and so clears the way for the next case.
        std::optional<WlCopy> primary, clipboard;
        if (c.primary) primary.emplace(Selection::Primary, *c.primary);
        if (c.clipboard) clipboard.emplace(Selection::Clipboard, *c.clipboard);
        const Seam seam = read_bounded();
        EXPECT_EQ(seam.clipboard.size(), c.expected.size()) << c.what;
        EXPECT_TRUE(seam.clipboard == c.expected) << c.what;
    }
}

TEST_F(WaylandSeamTest, TakesTheBestTextTypeOnOffer) {
    // Each type carries its own text, so the result shows which one was asked for. The first two
    // cases list the types from worst to best, which proves that rank decides and not the order of
    // the offer. TEXT, STRING and text/html do not count as text here.
    const struct {
        const char* what;
        DataControlOwner::Offers offers;
        std::string expected;
    } cases[] = {
        {"all three",
         {{"text/plain", "plain"}, {"UTF8_STRING", "utf8"}, {"text/plain;charset=utf-8", "utf-8"}},
         "utf-8"},
        {"the X11 name before plain text",
         {{"text/plain", "plain"}, {"UTF8_STRING", "utf8"}},
         "utf8"},
        {"plain text alone among others",
         {{"TEXT", "x"}, {"text/html", "<b>x</b>"}, {"text/plain", "plain"}},
         "plain"},
        {"no text", {{"image/png", "png"}, {"STRING", "latin"}}, ""},
        // 100 000 bytes in one write: the owner's end of the pipe blocks when it is full, as
        // owners expect, rather than failing.
        {"more than a pipe holds",
         {{"text/plain;charset=utf-8", repeat("😀", 25000)}},
         repeat("😀", 20000)},
    };
    for (const auto& c : cases) {
        // Both selections are tried, as each has its own request and offer; the owner goes at the
        // end of each pass, before the next one takes its selection.
        for (const Selection selection : {Selection::Primary, Selection::Clipboard}) {
            const DataControlOwner owner(selection, c.offers);
            const std::string text = read_bounded().clipboard;
            EXPECT_EQ(text.size(), c.expected.size()) << c.what;
            EXPECT_TRUE(text == c.expected) << c.what;
        }
    }
}

// A second for each selection whose owner never writes, with room; without the bound the read
// would wait for ever.
TEST_F(WaylandSeamTest, AnOwnerThatNeverWritesCostsABoundedWait) {
    // The empty braces are an empty optional, not an empty text: on_send then keeps the pipe open
    // instead of closing it.
    const DataControlOwner hung_primary(Selection::Primary, {{"text/plain;charset=utf-8", {}}});
    const auto read_timed = [] {
        const auto start = std::chrono::steady_clock::now();
        const Seam seam = read_bounded();
        return std::pair(seam.clipboard, std::chrono::steady_clock::now() - start);
    };
    {
        // This scope must end before the hung clipboard owner is made. Otherwise the WlCopy
        // destructor would still find types on the clipboard, wait its full 10 seconds and fail
        // the test.
        const WlCopy clipboard(Selection::Clipboard, "clip");
        const auto [text, took] = read_timed();
        EXPECT_EQ(text, "clip");
        // One silent owner costs about a second, which leaves two for the rest of the read; below,
        // two silent owners cost about two and leave as much.
        EXPECT_LT(took, 3s);
    }
    const DataControlOwner hung_clipboard(Selection::Clipboard, {{"UTF8_STRING", {}}});
    const auto [text, took] = read_timed();
    EXPECT_EQ(text, "");
    EXPECT_LT(took, 4s);
}

TEST(WaylandSeam, WithoutACompositorEverythingIsEmpty) {
    // The second value is an absolute path, which libwayland uses as it stands, without
    // XDG_RUNTIME_DIR. The cast gives the list a single element type.
    for (const char* value : {static_cast<const char*>(nullptr), "/nonexistent/wayland-9"}) {
        if (value) {
            setenv("WAYLAND_DISPLAY", value, 1);
        } else {
            unsetenv("WAYLAND_DISPLAY");
        }
        EXPECT_EQ(read_bounded(), Seam{}) << (value ? value : "unset");
    }
    unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace tavrel::seam
