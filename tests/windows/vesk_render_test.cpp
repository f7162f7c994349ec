// The vesk page in the real engine: the vesk window on the private display with a compositor,
// events sent through the shell as the program sends them, the page's commands through the
// program's own handlers, and what reaches the screen checked pixel by pixel. Every look is
// kept as a screenshot under TAVREL_ARTIFACTS.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/access.hpp"
#include "app/commands.hpp"
#include "app/page_events.hpp"
#include "app/resources.hpp"
#include "app/tray_menu.hpp"
#include "audio/pulse_server.hpp"
#include "support/display_fixture.hpp"
#include "support/page_driver.hpp"
#include "tray/watcher.hpp"
#include "webshell/own_pages.hpp"
#include "windows/vesk_menu.hpp"
#include "windows/vesk_revival.hpp"
#include "windows/vesk_signals.hpp"
#include "windows/vesk_window.hpp"
#include "windows/windows_fixture.hpp"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using Rgb = std::array<int, 3>;
using runtime::Msg;
using runtime::MsgChannel;
using runtime::MsgSender;
using windows::Sphere;

// What the desktop shows where no window draws: the compositor's own background.
Rgb desktop() {
    return screen_pixel(2, 2);
}

// The body's colour in each look: the base colour mixed 12% toward the look's mid tone.
Rgb body_colour(Rgb mid) {
    const Rgb base{47, 55, 64};
    Rgb body;
    for (int c = 0; c < 3; ++c)
        body[c] = static_cast<int>(std::lround(base[c] + (mid[c] - base[c]) * 0.12));
    return body;
}

bool near(Rgb a, Rgb b, int tolerance) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

std::string text(Rgb c) {
    return fmt::format("{},{},{}", c[0], c[1], c[2]);
}

// A grab of the screen's pixels around a point.
class Shot {
  public:
    Shot(int x, int y, int w, int h)
        : left_(x),
          top_(y),
          pixels_(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h)) {}
    ~Shot() {
        if (pixels_) g_object_unref(pixels_);
    }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    bool valid() const { return pixels_ != nullptr; }
    // The colour at a point of the screen inside the grab.
    Rgb at(int x, int y) const {
        const int stride = gdk_pixbuf_get_rowstride(pixels_);
        const int channels = gdk_pixbuf_get_n_channels(pixels_);
        const guchar* p =
            gdk_pixbuf_get_pixels(pixels_) + (y - top_) * stride + (x - left_) * channels;
        return {p[0], p[1], p[2]};
    }
    // The most frequent colour within `radius` of a point: the body's, where the glyph, which
    // covers less than half of the disc however it turns, is not.
    Rgb commonest(double cx, double cy, double radius) const {
        std::map<Rgb, int> counts;
        for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y)
            for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x)
                if (std::hypot(x - cx, y - cy) < radius) ++counts[at(x, y)];
        Rgb best{-1, -1, -1};
        int most = 0;
        for (const auto& [colour, n] : counts)
            if (n > most) std::tie(best, most) = std::tie(colour, n);
        return best;
    }
    // How many pixels of the ring between two radii are not the desktop's.
    int marked(double cx, double cy, double inner, double outer, Rgb desktop) const {
        int n = 0;
        for (int y = static_cast<int>(cy - outer); y <= static_cast<int>(cy + outer); ++y)
            for (int x = static_cast<int>(cx - outer); x <= static_cast<int>(cx + outer); ++x) {
                const double d = std::hypot(x - cx, y - cy);
                if (d >= inner && d < outer && at(x, y) != desktop) ++n;
            }
        return n;
    }
    void save(const std::string& name) const {
        std::filesystem::create_directories(TAVREL_ARTIFACTS);
        const std::string file = std::string(TAVREL_ARTIFACTS) + "/" + name + ".png";
        gdk_pixbuf_save(pixels_, file.c_str(), "png", nullptr, nullptr);
    }

  private:
    int left_, top_;
    GdkPixbuf* pixels_;
};

// The engine's web processes that this test process started, as the kernel names them.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...; comm is cut to 15 characters.
        const auto close = line.rfind(')');
        if (close == std::string::npos || line.find("(WebKitWebProces)") == std::string::npos)
            continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == getpid() && state != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

std::string payload(std::initializer_list<std::pair<const char*, boost::json::value>> members) {
    boost::json::object o;
    for (const auto& [k, v] : members) o[k] = v;
    return boost::json::serialize(o);
}

// The vesk window as the program builds it, with the program's commands, on a display with a
// compositor; the pages the page asked for are recorded instead of opened.
class VeskRender : public testing::Test {
  protected:
    static void TearDownTestSuite() {
        delete compositor_;
        compositor_ = nullptr;
    }

    void SetUp() override {
        // The program's order: the display, then the renderer for it, then the engine. The
        // fixture's value stands for a desktop without a compositor.
        gdk_set_allowed_backends("x11");
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        if (!compositor_) {
            compositor_ = new Child({"xcompmgr"});
            ASSERT_TRUE(
                spin_until([] { return gdk_screen_is_composited(gdk_screen_get_default()); }));
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
            windows::choose_renderer();
            ASSERT_STREQ(getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
        }
        shell_ = program_shell(
            app::command_access({app::own_pages().origin(), app::remote_page_origins()}));
        ASSERT_TRUE(shell_);
        events_ = std::make_unique<app::PageEvents>(*shell_);
        app::add_app_commands(*shell_, *events_, app_,
                              [this](std::string_view page) -> Result<void> {
                                  pages_.emplace_back(page);
                                  return {};
                              });
        auto opened = windows::open_vesk_window(*shell_, "Tavrel");
        ASSERT_TRUE(opened) << opened.error().chain();
        vesk_ = *opened;
        ASSERT_TRUE(windows::place_window(*shell_));
        ASSERT_TRUE(wait_for_page(*vesk_, app::own_pages().origin()));
        ASSERT_TRUE(listening());
        hit_test_ = std::make_unique<windows::HitTest>(*shell_, app_.sphere);
        ASSERT_TRUE(spin_until([&] { return app_.sphere->get().r > 0; }, 5s))
            << "the page never said where the vesk is";
    }

    // Whether the page hears events: it listened before this listener, and events are answered
    // in order, so once this one hears an event, so do the page's.
    ::testing::AssertionResult listening() {
        if (!run_js(*vesk_, R"(
            window.probed = false;
            await window.tavrel.listen('vesk:probe', () => { probed = true; });)"))
            return ::testing::AssertionFailure() << "the page cannot listen";
        emit("vesk:probe", "{}");
        if (spin_until([&] { return run_js(*vesk_, "return probed;") == "true"; }, 5s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page does not hear events";
    }

    // Marks the page that shows now, and forgets where it drew the vesk, for page_again().
    void mark_page() {
        ASSERT_EQ(run_js(*vesk_, "window.marked = true; return 1;"), "1");
        app_.sphere->set({});
    }
    // Waits until a vesk page loaded after mark_page() listens and has said where the vesk is.
    // A script run in a view whose process ended may start one with an empty page: not the vesk.
    ::testing::AssertionResult page_again() {
        if (!spin_until(
                [&] {
                    return run_js(*vesk_, R"(
                        return document.readyState === 'complete' && !window.marked &&
                               document.querySelector('canvas.vesk') !== null;)") == "true";
                },
                15s))
            return ::testing::AssertionFailure() << "the vesk page was not loaded again";
        if (auto heard = listening(); !heard) return heard;
        if (!spin_until([&] { return app_.sphere->get().r > 0; }, 5s))
            return ::testing::AssertionFailure() << "the page loaded again never placed the vesk";
        return ::testing::AssertionSuccess();
    }

    void emit(const char* event, std::string json) { shell_->emit(event, std::move(json)); }
    void state(const char* s) { emit("vesk:state", payload({{"state", s}})); }
    void line(const std::string& t) { emit("vesk:line", payload({{"text", t.c_str()}})); }

    // The body's centre and radius, from the page's last report (r there is 1.4 radii).
    Sphere body() const {
        auto s = app_.sphere->get();
        s.r /= 1.4;
        return s;
    }

    // Waits until the body shows `expected` ± 2, then keeps the look as `name`.
    ::testing::AssertionResult shows(const std::string& name, Rgb expected) {
        Rgb seen{-1, -1, -1};
        const bool ok = spin_until(
            [&] {
                const Sphere b = body();
                Shot shot(static_cast<int>(b.x - 60), static_cast<int>(b.y - 60), 120, 120);
                if (!shot.valid()) return false;
                seen = shot.commonest(b.x, b.y, 0.9 * b.r);
                return near(seen, expected, 2);
            },
            4s);
        screenshot(name);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << name << ": body " << text(seen) << ", expected " << text(expected);
    }

    void screenshot(const std::string& name) { Shot(0, 0, 1280, 800).save(name); }

    // Moves the pointer onto the vesk and waits until the window takes it there.
    bool point_at_vesk() {
        const Sphere s = app_.sphere->get();
        if (!xdotool(
                {"mousemove", std::to_string(std::lround(s.x)), std::to_string(std::lround(s.y))}))
            return false;
        spin_until([] { return false; }, 150ms);  // a few passes of the hit test
        gdk_display_sync(gdk_display_get_default());
        return true;
    }

    // Waits (at most 5 s) until the vesk has not moved for 300 ms.
    bool settled() {
        Sphere last = app_.sphere->get();
        for (int pass = 0, still = 0; pass < 100; ++pass) {
            spin_until([] { return false; }, 50ms);
            const Sphere now = app_.sphere->get();
            still = std::hypot(now.x - last.x, now.y - last.y) < 0.5 ? still + 1 : 0;
            last = now;
            if (still >= 6) return true;
        }
        return false;
    }

    std::vector<Msg> received() {
        std::vector<Msg> got;
        while (channel_->try_receive(
            [&](boost::system::error_code, Msg m) { got.push_back(std::move(m)); })) {
        }
        return got;
    }

    static inline Child* compositor_ = nullptr;
    boost::asio::io_context io_;
    std::shared_ptr<MsgChannel> channel_ = runtime::make_runtime_channel(io_.get_executor());
    app::AppState app_{MsgSender(channel_)};
    std::vector<std::string> pages_;
    std::unique_ptr<webshell::Shell> shell_;
    std::unique_ptr<app::PageEvents> events_;
    webshell::Window* vesk_ = nullptr;
    std::unique_ptr<windows::HitTest> hit_test_;
};

TEST_F(VeskRender, EachLookShowsItsBodyColour) {
    // The first layout puts the vesk near the bottom-right corner.
    const Sphere at = body();
    EXPECT_NEAR(at.x, 0.927 * 1280, 1);
    EXPECT_NEAR(at.y, 0.907 * 800, 1);
    struct Look {
        const char* state;
        Rgb mid;
    };
    const Look looks[] = {
        {"idle", {94, 213, 220}},
        {"thinking", {196, 149, 106}},
        {"speaking", {255, 122, 182}},
        {"acting", {255, 90, 90}},
        {"needs-you", {165, 139, 255}},
        {"listening", {124, 242, 164}},
        // Outside the list: every weight fades out, leaving the neutral tone.
        {"bewildered", {143, 240, 216}},
        {"idle", {94, 213, 220}},
    };
    for (const auto& look : looks) {
        state(look.state);
        EXPECT_TRUE(shows(std::string("look-") + look.state, body_colour(look.mid)));
    }
    // Where the page is transparent the desktop shows through, unchanged.
    EXPECT_EQ(screen_pixel(200, 200), desktop());
    EXPECT_EQ(screen_pixel(static_cast<int>(at.x), static_cast<int>(at.y - 3 * at.r)), desktop());
}

TEST_F(VeskRender, ListeningBarsMoveWithTheMicrophoneAndFallBackWithoutIt) {
    state("listening");
    ASSERT_TRUE(shows("listening-quiet", body_colour({124, 242, 164})));
    const Sphere b = body();
    const Rgb background = desktop();
    // The ring of bars: from the gap out to the reach of the tallest bar.
    const double inner = b.r + 0.8 * 16 + 4, outer = b.r + 0.8 * 16 + 30;
    const auto ring = [&] {
        const Sphere now = body();
        Shot shot(static_cast<int>(now.x - outer - 2), static_cast<int>(now.y - outer - 2),
                  static_cast<int>(2 * outer + 4), static_cast<int>(2 * outer + 4));
        return shot.marked(now.x, now.y, inner, outer, background);
    };
    const int quiet = ring();

    // 50 blocks a second, as the capture delivers them.
    int sent = 0, next_look = 75;  // once the voice has begun
    std::vector<int> seen;
    const auto started = std::chrono::steady_clock::now();
    const auto feed = [&] {
        const auto due = (std::chrono::steady_clock::now() - started) / 20ms;
        while (sent <= due) emit("vesk:mic", payload({{"data", mic_block(sent++).c_str()}}));
    };
    spin_until(
        [&] {
            feed();
            if (sent >= next_look) {
                seen.push_back(ring());
                next_look += 5;
            }
            return sent >= 150;  // 3 s: 1 of calibration, 2 of voice
        },
        6s);
    screenshot("listening-voice");
    ASSERT_FALSE(seen.empty());
    const int loudest = *std::max_element(seen.begin(), seen.end());
    const int softest = *std::min_element(seen.begin(), seen.end());
    EXPECT_GT(loudest, quiet + 400) << "the bars did not grow: " << quiet << " → " << loudest;
    EXPECT_GT(loudest - softest, 200) << "the bars did not move: " << softest << "–" << loudest;

    // The events stop: the bars fall back to their stubs.
    EXPECT_TRUE(spin_until([&] { return ring() < quiet + 100; }, 3s)) << ring() << " vs " << quiet;
    screenshot("listening-after");
}

TEST_F(VeskRender, TheLineBubbleSitsOnTheSideWithRoomAndShowsTheEndOfALongLine) {
    // Recorded as the page draws them, to read the shown text back.
    ASSERT_TRUE(run_js(*vesk_, R"(
        window.drawnTexts = [];
        const fill = CanvasRenderingContext2D.prototype.fillText;
        CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
          drawnTexts.push(text);
          return fill.call(this, text, ...rest);
        };)"));
    const auto last_text = [&] { return run_js(*vesk_, "return drawnTexts.at(-1) ?? null;"); };
    // The bubble's fill, 90% opaque over the desktop.
    const Rgb white = desktop();
    Rgb bubble;
    for (int c = 0; c < 3; ++c)
        bubble[c] = static_cast<int>(std::lround(0.9 * Rgb{18, 22, 25}[c] + 0.1 * white[c]));
    const auto bubble_at = [&](double x, double y) {
        return near(screen_pixel(static_cast<int>(x), static_cast<int>(y)), bubble, 8);
    };

    line("Hello");
    Sphere b = body();
    // Right of the middle: the bubble goes left.
    EXPECT_TRUE(spin_until([&] { return bubble_at(b.x - b.r - 20, b.y + 10); }, 3s));
    EXPECT_EQ(screen_pixel(static_cast<int>(b.x + b.r + 20), static_cast<int>(b.y + 10)), white);
    EXPECT_EQ(last_text(), R"("Hello")");
    screenshot("line-left");

    // A long line: its end, after "…", in a bubble no wider than the canvas's half.
    const std::string long_line =
        "This reply is far too long to fit in the bubble beside the vesk, so it shows its end";
    line(long_line);
    EXPECT_TRUE(spin_until(
        [&] {
            auto t = last_text();
            return t && t->starts_with("\"…") && t->ends_with("shows its end\"");
        },
        3s))
        << last_text().value_or("?");
    const double widest = 400 - b.r - 24;  // the bubble's own width at most
    // Drawn is not yet shown: the compositor follows a frame or two later.
    EXPECT_TRUE(spin_until([&] { return bubble_at(b.x - b.r - 16 - widest + 20, b.y + 10); }, 3s));
    // The "…" that replaces the first character kept may be a little wider than it was.
    EXPECT_EQ(
        screen_pixel(static_cast<int>(b.x - b.r - 16 - widest - 16), static_cast<int>(b.y + 10)),
        white);
    screenshot("line-long");

    // Dragged left of the middle, the vesk has its bubble on the right.
    line("Hello");
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    for (int x = static_cast<int>(b.x); x > 300; x -= 60) {
        ASSERT_TRUE(
            xdotool({"mousemove", std::to_string(x), std::to_string(static_cast<int>(b.y))}));
        spin_until([] { return false; }, 20ms);
    }
    ASSERT_TRUE(xdotool({"mousemove", "300", std::to_string(static_cast<int>(b.y))}));
    spin_until([] { return false; }, 300ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(settled());
    b = body();
    ASSERT_LT(b.x, 640) << "the drag did not move the vesk";
    EXPECT_TRUE(spin_until([&] { return bubble_at(b.x + b.r + 20, b.y + 10); }, 3s));
    EXPECT_EQ(screen_pixel(static_cast<int>(b.x - b.r - 20), static_cast<int>(b.y + 10)), white);
    screenshot("line-right");
    // A drag is no tap.
    EXPECT_TRUE(pages_.empty());
}

TEST_F(VeskRender, TheBarsKeepClearOfTheLineBubble) {
    state("listening");
    line("Heard so far");
    ASSERT_TRUE(shows("bubble-bars-quiet", body_colour({124, 242, 164})));
    const Sphere b = body();
    const Rgb white = desktop();
    Rgb bubble;
    for (int c = 0; c < 3; ++c)
        bubble[c] = static_cast<int>(std::lround(0.9 * Rgb{18, 22, 25}[c] + 0.1 * white[c]));
    // Inside the bubble's end nearest the body, before its text, where the taller bars would
    // reach; the bubble is on the side with more room.
    const double side = b.x > 640 ? -1 : 1;
    const auto clear = [&] {
        for (int k = 3; k <= 9; k += 3) {
            const int x = static_cast<int>(b.x + side * (b.r + 16 + k)), y = static_cast<int>(b.y);
            if (!near(screen_pixel(x, y), bubble, 3)) return false;
        }
        return true;
    };
    ASSERT_TRUE(spin_until(clear, 3s)) << "no bubble beside the body";

    int sent = 0, crossed = 0;
    const auto started = std::chrono::steady_clock::now();
    spin_until(
        [&] {
            const auto due = (std::chrono::steady_clock::now() - started) / 20ms;
            while (sent <= due) emit("vesk:mic", payload({{"data", mic_block(sent++).c_str()}}));
            if (sent > 75 && !clear()) ++crossed;  // once the voice has begun
            return sent >= 150;
        },
        6s);
    screenshot("bubble-bars-voice");
    EXPECT_EQ(crossed, 0) << "bars were drawn over the bubble";
}

TEST_F(VeskRender, ATapOpensThePageOfTheLookAndADragOpensNothing) {
    ASSERT_TRUE(shows("tap-idle", body_colour({94, 213, 220})));
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 1; }, 2s));
    EXPECT_EQ(pages_, std::vector<std::string>{"connect"});

    state("needs-you");
    ASSERT_TRUE(shows("tap-needs", body_colour({165, 139, 255})));
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 2; }, 2s));
    EXPECT_EQ(pages_, (std::vector<std::string>{"connect", "pending"}));

    // Elsewhere a tap opens nothing.
    state("thinking");
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"click", "1"}));
    spin_until([] { return false; }, 400ms);
    EXPECT_EQ(pages_.size(), 2u);

    // Pressed, moved 4 px in all and released: a drag, however short.
    state("idle");
    ASSERT_TRUE(shows("drag-idle", body_colour({94, 213, 220})));
    const Sphere s = app_.sphere->get();
    const int x = static_cast<int>(std::lround(s.x)), y = static_cast<int>(std::lround(s.y));
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    spin_until([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x - 2), std::to_string(y)}));
    spin_until([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(x - 4), std::to_string(y)}));
    spin_until([] { return false; }, 50ms);
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    spin_until([] { return false; }, 400ms);
    EXPECT_EQ(pages_.size(), 2u);
}

// --- The vesk's menu ------------------------------------------------------------------------

// The menu's item with this label; null when it has none.
GtkWidget* menu_item(GtkMenu* menu, std::string_view label) {
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(c->data)) continue;
        const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
        if (text && text == label) found = GTK_WIDGET(c->data);
    }
    g_list_free(children);
    return found;
}

enum class Whose { Ours, Any };

// A menu while it is up on the screen, found as the toolkit holds it: a menu inside a popup
// toplevel that is mapped; with Ours only one with the program's items, not the engine's own.
// Null while none is.
GtkMenu* open_menu(Whose whose = Whose::Ours) {
    GtkMenu* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* t = toplevels; t; t = t->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(t->data));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(t->data)) &&
            (whose == Whose::Any || menu_item(GTK_MENU(child), "Quit Tavrel")))
            found = GTK_MENU(child);
    }
    g_list_free(toplevels);
    return found;
}

// The middle of the menu's item with this label, on the screen.
std::optional<std::pair<int, int>> item_on_screen(GtkMenu* menu, std::string_view label) {
    GtkWidget* item = menu_item(menu, label);
    if (!item) return std::nullopt;
    GtkWidget* top = gtk_widget_get_toplevel(item);
    int x = 0, y = 0, left = 0, upper = 0;
    if (!gtk_widget_translate_coordinates(item, top, 0, 0, &x, &y)) return std::nullopt;
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &upper);
    return std::pair{left + x + gtk_widget_get_allocated_width(item) / 2,
                     upper + y + gtk_widget_get_allocated_height(item) / 2};
}

// The vesk with the program's menu, as start-up wires it to the tray and the vesk; what each
// item would do is recorded.
class VeskMenu : public VeskRender {
  protected:
    void SetUp() override {
        VeskRender::SetUp();
        if (HasFatalFailure()) return;
        app::register_assets();
    }
    void TearDown() override {
        if (GtkMenu* menu = open_menu(Whose::Any)) gtk_menu_popdown(menu);
        VeskRender::TearDown();
    }

    Result<tray::Tray> start_tray() {
        const auto record = [this](const char* id) {
            return [this, id] { chosen_.push_back(id); };
        };
        auto tray = app::start_tray({.check_for_updates = record("check"),
                                     .show_history = record("history"),
                                     .show_notes = record("notes"),
                                     .toggle_start_at_login = record("autostart"),
                                     .quit = record("quit")});
        if (!tray) return tray;
        if (auto attached = windows::attach_vesk_menu(*shell_, tray->menu().gtk()); !attached)
            return std::unexpected(attached.error());
        return tray;
    }

    bool press(int button) { return point_at_vesk() && xdotool({"click", std::to_string(button)}); }

    std::vector<std::string> chosen_;
};

TEST_F(VeskMenu, TheRightButtonOnTheVeskOpensTheMenuWhoseItemsRunTheirActions) {
    // Before the menu exists the right button opens nothing, not even the engine's own menu,
    // and it is no tap.
    ASSERT_TRUE(press(3));
    spin_until([] { return false; }, 400ms);
    EXPECT_EQ(open_menu(Whose::Any), nullptr);
    EXPECT_TRUE(pages_.empty()) << "the right button tapped the vesk";

    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    ASSERT_TRUE(press(3));
    ASSERT_TRUE(spin_until([] { return open_menu() != nullptr; }, 3s)) << "no menu opened";
    screenshot("menu-open");
    EXPECT_TRUE(pages_.empty()) << "the right button tapped the vesk";

    // Chosen as a user would: the pointer on the item, and a click.
    const auto history = item_on_screen(open_menu(), "History");
    ASSERT_TRUE(history);
    ASSERT_TRUE(
        xdotool({"mousemove", std::to_string(history->first), std::to_string(history->second)}));
    spin_until([] { return false; }, 100ms);
    ASSERT_TRUE(xdotool({"click", "1"}));
    EXPECT_TRUE(spin_until([&] { return !chosen_.empty(); }, 2s));
    EXPECT_EQ(chosen_, std::vector<std::string>{"history"});
    EXPECT_TRUE(spin_until([] { return open_menu() == nullptr; }, 2s));

    // The left button still taps.
    ASSERT_TRUE(press(1));
    EXPECT_TRUE(spin_until([&] { return pages_.size() == 1; }, 2s));
    EXPECT_EQ(open_menu(), nullptr);
}

TEST_F(VeskMenu, ALongPressOpensTheMenuAndIsNoTap) {
    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    ASSERT_TRUE(point_at_vesk());
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    EXPECT_FALSE(spin_until([] { return open_menu() != nullptr; }, 300ms)) << "opened at once";
    EXPECT_TRUE(spin_until([] { return open_menu() != nullptr; }, 3s)) << "no menu opened";
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    spin_until([] { return false; }, 300ms);
    EXPECT_TRUE(pages_.empty()) << "the long press was taken for a tap";
    EXPECT_TRUE(chosen_.empty());
}

TEST_F(VeskMenu, TheRightButtonBesideTheVeskReachesTheWindowBelow) {
    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    PageServer server(std::map<std::string, std::string>{
        {"/below", "<!doctype html><body style='margin:0;height:100vh'>below</body>"}});
    auto* below = *shell_->open({.label = "below",
                                 .url = server.url("127.0.0.1", "/below"),
                                 .title = "below",
                                 .width = 1280,
                                 .height = 800,
                                 .position = std::pair{0, 0}});
    ASSERT_TRUE(wait_for_page(*below, server.origin("127.0.0.1")));
    // Without a window manager a window opened later lies on top: put it under the vesk.
    gdk_window_lower(gtk_widget_get_window(GTK_WIDGET(below->gtk())));
    ASSERT_EQ(run_js(*below, R"(
        window.pressed = [];
        addEventListener('mousedown', (e) => pressed.push(e.button));
        addEventListener('contextmenu', (e) => e.preventDefault());  // not the engine's menu
        return 1;)"),
              "1");
    ASSERT_TRUE(painted(*below));

    const Sphere s = app_.sphere->get();
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(std::lround(s.x - 2 * s.r)),
                         std::to_string(std::lround(s.y))}));
    spin_until([] { return false; }, 150ms);  // a few passes of the hit test
    ASSERT_TRUE(xdotool({"click", "3"}));
    EXPECT_TRUE(spin_until([&] { return run_js(*below, "return pressed;") == "[2]"; }, 2s))
        << run_js(*below, "return pressed;").value_or("no answer");
    spin_until([] { return false; }, 300ms);
    EXPECT_EQ(open_menu(), nullptr);
}

// Where nothing shows the tray's icon the log says once how to reach the menu; where a host
// shows it the log says nothing of it.
TEST_F(VeskMenu, TheLogSaysOnceWhenNoTrayHostShowsTheIcon) {
    constexpr std::string_view line = "no tray host: the vesk's right button opens the menu";
    {
        ProgramLog log;
        TrayHost host;
        ASSERT_TRUE(host.owns_name());
        auto tray = start_tray();
        ASSERT_TRUE(tray) << tray.error().chain();
        spin_until([] { return false; }, 500ms);
        EXPECT_EQ(log.count(line), 0u);
    }
    ProgramLog log;
    auto tray = start_tray();
    ASSERT_TRUE(tray) << tray.error().chain();
    EXPECT_TRUE(spin_until([&] { return log.count(line) == 1; }, 3s));
    spin_until([] { return false; }, 500ms);
    EXPECT_EQ(log.count(line), 1u);
}

// A crash of the page's web process, or the kernel ending it, does not take the vesk away: the
// page is loaded again in a new process and draws the vesk at rest where it was, a few times a
// minute at once, and then once the minute is over.
TEST_F(VeskRender, TheVeskComesBackAtRestWhenItsWebProcessIsKilled) {
    ProgramLog log;
    const Sphere where = body();
    for (std::size_t crash = 1; crash <= windows::reloads_per_minute; ++crash) {
        SCOPED_TRACE(crash);
        state("thinking");
        ASSERT_TRUE(shows("before-crash", body_colour({196, 149, 106})));
        mark_page();
        const auto processes = web_processes();
        ASSERT_FALSE(processes.empty()) << "no web process of the vesk";
        for (pid_t pid : processes) ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(page_again());
        EXPECT_TRUE(shows("after-crash", body_colour({94, 213, 220})));
        EXPECT_NEAR(body().x, where.x, 1);
        EXPECT_NEAR(body().y, where.y, 1);
        EXPECT_EQ(log.count("the vesk page's process ended (crashed); loading it again"), crash);
    }
    // Once more within the minute: the page waits.
    mark_page();
    for (pid_t pid : web_processes()) ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_TRUE(spin_until(
        [&] {
            return log.count("the vesk page's process ended (crashed); loading it again in ") == 1;
        },
        5s));
}

TEST_F(VeskRender, ASpokenReplyPlaysToItsEndAndReportsItsGeneration) {
    state("speaking");
    for (int i = 0; i < 4; ++i)
        emit("vesk:audio", payload({{"gen", 3}, {"data", reply_chunk(100).c_str()}}));
    emit("vesk:audio-end", payload({{"gen", 3}}));
    std::vector<Msg> got;
    EXPECT_TRUE(spin_until(
        [&] {
            for (auto& m : received()) got.push_back(std::move(m));
            return !got.empty();
        },
        5s))
        << "no playback_done";
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].gen, 3u);
    EXPECT_TRUE(std::holds_alternative<turn::input::PlaybackDone>(*turn_input(got[0])));
    EXPECT_EQ(run_js(*vesk_, "return 1;"), "1");
    spin_until([] { return false; }, 200ms);
    EXPECT_TRUE(received().empty());
    screenshot("speaking");
}

// The vesk page with a private PulseAudio server as its sound output: started before the engine,
// whose processes take the server from the environment.
class VeskSpeech : public VeskRender {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pulse_.running()) << pulse_.log();
        VeskRender::SetUp();
    }

    // A reply of `chunks` × 100 ms of tone for `gen`, all of it at once, then its end.
    void reply(unsigned gen, int chunks) {
        state("listening");
        state("speaking");
        for (int i = 0; i < chunks; ++i)
            emit("vesk:audio", payload({{"gen", gen}, {"data", reply_chunk(100).c_str()}}));
        emit("vesk:audio-end", payload({{"gen", gen}}));
    }

    // Waits until `deadline` for the page's report that `gen` has played.
    bool done_by(unsigned gen, std::chrono::steady_clock::time_point deadline) {
        const auto reported = [&] {
            for (auto& m : received())
                if (const auto* input = turn_input(m);
                    input && std::holds_alternative<turn::input::PlaybackDone>(*input))
                    done_.push_back(m.gen.value_or(0));
            return std::ranges::count(done_, gen) > 0;
        };
        const auto left = deadline - std::chrono::steady_clock::now();
        return spin_until(reported, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }

    audio::test::PulseServer pulse_;
    std::vector<std::uint64_t> done_;
};

// The sound server dies under a playing reply and comes back: the reply is still reported as
// played once its audio would have ended (with the page's grace); then the page, loaded again
// in a new web process, plays the next reply to the new server and reports it.
TEST_F(VeskSpeech, TheNextReplyIsHeardOnceTheSoundServerIsBack) {
    constexpr auto grace = 1500ms, slack = 1500ms;  // the page's grace; delivery and scheduling
    ProgramLog log;
    {
        audio::test::SinkMonitor sink;
        ASSERT_TRUE(sink.flowing(10s)) << "no recording from the sink";
        const auto sent = std::chrono::steady_clock::now();
        reply(1, 40);
        ASSERT_TRUE(spin_until([&] { return sink.loudest() > 2000; }, 3s))
            << "the reply does not reach the sound server";
        mark_page();
        ASSERT_TRUE(pulse_.restart()) << pulse_.log();
        EXPECT_TRUE(done_by(1, sent + 4s + grace + slack)) << "no playback_done for the cut reply";
    }
    ASSERT_TRUE(page_again());
    EXPECT_EQ(log.count("the vesk page's process ended (ended by the program); loading it again"),
              1u);

    audio::test::SinkMonitor sink;
    ASSERT_TRUE(sink.flowing(10s)) << "no recording from the new server's sink";
    const auto sent = std::chrono::steady_clock::now();
    reply(2, 20);
    EXPECT_TRUE(spin_until([&] { return sink.loudest() > 2000; }, 3s))
        << "the next reply is not heard";
    EXPECT_TRUE(done_by(2, sent + 2s + grace + slack)) << "no playback_done for the next reply";
    EXPECT_EQ(done_, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace tavrel::test
