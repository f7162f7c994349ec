#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "shell/sphere.hpp"
#include "shell/webshell.hpp"
#include "util/error.hpp"

// The program's windows: the vesk window over the whole monitor with its placement and hit
// test, the sign-in window, and the windows of the server's pages. Main thread only.
namespace tavrel::shell {

using namespace std::chrono_literals;

// The vesk window "main", showing the program's own page. Click-through from the start.
Result<Window*> open_vesk_window(Shell& shell);

// Puts the vesk window over the whole primary monitor (else the one it is on), on every
// workspace, above the others, never focused, letting the pointer through; lets its page use
// the microphone. "no main window" when there is none.
Result<void> place_window(Shell& shell);

// Places the vesk window again after a delay, and twice (at once and 400 ms later) whenever
// the screen's monitors change. Failures are logged. Stops with this object.
class Placement {
  public:
    explicit Placement(Shell& shell);
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    ~Placement();

    void place_after(std::chrono::milliseconds delay);

  private:
    struct Pending;
    static void on_monitors_changed(GdkScreen*, gpointer self);

    Shell& shell_;
    std::shared_ptr<Placement*> alive_;  // pending runs hold it weakly
    gulong handler_ = 0;
};

// Whether the pointer at (cx, cy), in CSS pixels of the vesk window, is over the vesk. A
// pointer exactly on the circle is outside; so is every pointer while r is not positive.
bool over_sphere(const Sphere& sphere, double cx, double cy);

// Every 40 ms: lets the pointer through the vesk window except while it is over the vesk, and,
// without a compositing manager, shows only the vesk's disc so that the transparent rest of
// the window is not drawn black over the desktop. Stops with this object.
//
// A GLib timeout on the main thread, since GTK may only be touched there; a pass only reads
// two positions and compares, and X is asked for a change only when the answer changes.
class HitTest {
  public:
    HitTest(Shell& shell, std::shared_ptr<const VeskSphere> sphere);
    HitTest(const HitTest&) = delete;
    HitTest& operator=(const HitTest&) = delete;
    ~HitTest();

  private:
    // The delay before the next pass.
    std::chrono::milliseconds pass();
    void schedule(std::chrono::milliseconds delay);

    Shell& shell_;
    std::shared_ptr<const VeskSphere> sphere_;
    bool ignoring_ = true;         // what the window was last asked: let the pointer through
    std::optional<Sphere> shown_;  // the sphere whose disc the window was last limited to
    guint source_ = 0;
};

// The server page at `path`, shown in the window `label` with `title`: the existing window
// brought forward as it is, else a new one at `server_url` + `path`. Failures are logged.
void show_window(Shell& shell, std::string_view server_url, std::string_view label,
                 std::string_view path, std::string_view title);

// The pages shown in the window "pages".
enum class Page { Connect, Pending };
std::string_view page_path(Page page);

// Opens or brings forward "pages" at the page. The connect page is not reloaded when the
// window shows it already; any other request navigates. The error's message is for the page.
Result<void> show_pages(Shell& shell, std::string_view server_url, Page page);

// The sign-in window "auth", built hidden at `server_url` + "/signin". A page that fails to
// load is reloaded `retry` later, each failure once, unless its load was replaced by another.
Result<Window*> open_signin_window(Shell& shell, std::string_view server_url,
                                   std::chrono::milliseconds retry = 5s);

}  // namespace tavrel::shell
