#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "util/error.hpp"
#include "webshell/commands.hpp"
#include "webshell/main_queue.hpp"
#include "webshell/origin.hpp"
#include "webshell/own_pages.hpp"
#include "webshell/repeat_limit.hpp"

// The window shell: windows by label over GTK and WebKitGTK, the program's pages, commands
// from pages and events to them, restart and exit. Main thread unless a member says otherwise.
namespace tavrel::webshell {

enum class WindowKind {
    Managed,  // an ordinary toplevel that the window manager frames and stacks
    // Above every other window, placed by the program (Window::cover) and never given the
    // keyboard: override-redirect on X11, where no frame may take the clicks it lets through; a
    // layer surface on the overlay layer where the Wayland compositor offers layer-shell; a plain
    // toplevel on a Wayland compositor without it (GNOME), which then places it and stacks it,
    // unless something of the desktop's own keeps it above.
    Overlay,
};

// Where a window's web view lies in it, in logical pixels from its top-left corner.
struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

struct WindowSettings {
    std::string label = {};
    std::string url = {};  // one of the program's own pages (OwnPages::url) or an http(s) address
    std::string title = {};
    int width = 800;  // inner size, logical pixels
    int height = 600;
    std::optional<std::pair<int, int>> position = {};  // logical pixels; else centred or the WM's
    bool centred = false;
    bool resizable = true;
    bool decorated = true;
    // Needs a compositing manager; without one the window shows only what show_only() gives.
    bool transparent = false;
    bool always_on_top = false;
    bool utility = false;  // the utility type hint
    bool skip_taskbar = false;
    bool focusable = true;  // false: the window neither takes nor accepts the keyboard focus
    bool visible = true;
    bool autoplay = false;  // media and audio may start without a user gesture
    WindowKind kind = WindowKind::Managed;
    // The view at this place in the window instead of filling it: the engine then draws and
    // composites only the view's area, however large the window is.
    std::optional<ViewRect> view = {};
};

// Whether a window takes pointer events or lets them through to what lies below it.
enum class Pointer { Take, PassThrough };

class Shell;

class Window {
  public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    const std::string& label() const { return label_; }
    GtkWindow* gtk() const { return GTK_WINDOW(window_); }
    WebKitWebView* web_view() const { return view_; }

    void show();
    void hide();
    void focus();
    Result<void> navigate(std::string_view url);
    // The address the webview shows now (empty before the first load).
    std::string url() const;
    // The origin of the page the top frame has committed to: what calls are checked against.
    std::optional<Origin> origin() const { return origin_; }

    // For a transparent window without a compositing manager: the part of the window that is
    // shown (null: none), since the rest would be drawn black over the desktop. With a
    // compositor the whole window is shown and blended.
    void show_only(const cairo_region_t* region);

    void set_pointer(Pointer pointer);
    // Takes pointer events within `region` (logical pixels from the window's corner) and lets
    // the rest through.
    void take_pointer_within(const cairo_region_t* region);

    // Puts the window over the whole of `monitor` and returns the area it covers, in the
    // toolkit's logical pixels: a layer surface is moved to that output, which the compositor
    // then sizes it to; any other window is moved and sized itself.
    GdkRectangle cover(GdkMonitor* monitor);
    // The window's place and size on the screen, in logical pixels. A layer surface knows no
    // place of its own: it lies at the corner of the output it covers, whose size it has as
    // soon as the compositor has sized it.
    GdkRectangle frame() const;

    // Moves and sizes the view of a window opened with a view place; the rest of the window
    // stays transparent. Does nothing for a view that fills its window.
    void place_view(const ViewRect& rect);

  private:
    friend class Shell;
    Window(Shell& shell, const WindowSettings& settings);
    void apply_shape();
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    void load(std::string_view url);
    bool may_open_own(WebKitNavigationAction* action, std::string_view url);
    static void on_destroy(GtkWidget*, gpointer self);

    Shell& shell_;
    std::string label_;
    GtkWidget* window_;                  // own reference
    WebKitWebView* view_;                // own reference
    WebKitUserContentManager* content_;  // own reference: its handler outlives the view's
    GtkWidget* layout_ = nullptr;        // the view's container when it has a place of its own
    std::optional<ViewRect> view_rect_;
    std::optional<Origin> origin_;
    // The program's own page that the program asked this window to load and that has not yet
    // been decided on: the one navigation to its pages that the page itself did not start.
    std::string own_load_;
    bool transparent_;
    bool layer_;                       // a layer surface of the Wayland compositor
    cairo_region_t* shown_ = nullptr;  // owned; null: nothing shown without a compositor
    bool shaped_ = false;              // a shape limits the window now
    gulong composited_handler_ = 0;
    bool destroyed_ = false;
    std::optional<GdkRectangle> covered_;  // a layer surface's output, as cover() last found it
};

struct ShellConfig {
    std::vector<std::string> arguments = {};  // the program's command line, for restart
    OwnPages pages = {};
    // Where the web engine keeps what pages store; none: nothing outlives the process.
    std::optional<std::filesystem::path> data_dir = {};
    // Paces the warnings that pages can cause (RepeatLimit); none: the steady clock.
    Clock clock = {};
    // The display backends GDK may open, in its order of preference ("wayland,x11").
    std::string backends = "x11";
};

class Shell {
  public:
    // Opens the display (of the first backend that opens) and sets up the web engine.
    static Result<std::unique_ptr<Shell>> create(ShellConfig config);
    ~Shell();

    // The commands pages may call, the shell's own `listen` among them once the program adds it.
    Commands& commands() { return commands_; }
    const OwnPages& own_pages() const { return pages_; }

    // A second window with a label that exists, or an address that is neither the program's
    // own nor http(s), is an error.
    Result<Window*> open(const WindowSettings& settings);
    // Valid until the window is closed; do not keep it across main-loop iterations.
    Window* window(std::string_view label);
    // Destroys the window, as the user closing it does.
    void close(std::string_view label);
    // How the window `label` is built again once it is gone: window_or_build() calls `build`
    // then. The last one given for a label holds.
    void keep_builder(std::string label, std::function<Result<Window*>()> build);
    // The window; when it is gone, built again by its builder. An error when it is gone and has
    // no builder, or building it failed.
    Result<Window*> window_or_build(std::string_view label);

    // Any thread: runs `task` on the main thread, after what was posted before it.
    void post(std::function<void()> task) noexcept;
    // Any thread: sends the event to every window whose page may listen.
    void emit(std::string_view event, std::string payload) noexcept;
    // Any thread: ends run() with `status`, or executes the program anew with its arguments.
    void exit(int status) noexcept;
    void restart() noexcept;

    // The main loop, until exit() (its status) or restart() (only when executing failed: 1).
    int run();

  private:
    friend class Window;
    Shell(ShellConfig config, std::string executable, WebKitWebContext* context);
    std::string answer(Window& window, std::string_view message);
    void deliver(const std::string& event, const std::string& payload);
    void forget(Window& window);
    Result<void> check_address(std::string_view url) const;
    bool is_own(std::string_view url) const;
    void end(int status, bool restart);
    Error execute_again();

    Commands commands_;
    RepeatLimit page_warnings_;  // malformed calls and refused navigations
    OwnPages pages_;
    std::vector<std::string> arguments_;
    std::string executable_;
    WebKitWebContext* context_;  // owned
    GMainLoop* loop_;
    std::shared_ptr<MainQueue> queue_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::map<std::string, std::function<Result<Window*>()>, std::less<>> builders_;
    int status_ = 0;
    bool ending_ = false;
    bool restarting_ = false;
};

}  // namespace tavrel::webshell
