#include "webshell/shell.hpp"

#include <fmt/format.h>
#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>

#include "util/text.hpp"
#include "webshell/bridge.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#include <gdk/gdkx.h>

namespace tavrel::webshell {
namespace {

bool on_wayland() {
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
}

// An overlay is a popup (override-redirect) on X11; on Wayland a popup needs a parent to be
// placed against, and a layer surface is made of a toplevel. Without layer-shell it stays that
// plain toplevel: nothing else on Wayland lets a client stack itself.
GtkWindowType window_type(WindowKind kind) {
    return kind == WindowKind::Overlay && !on_wayland() ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL;
}

// Before the window is realized: on the overlay layer, above the windows and the panels,
// stretched over its whole output, pushing nothing aside and never given the keyboard.
void make_layer(GtkWindow* window, const std::string& name) {
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, name.c_str());
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    for (auto edge : {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT,
                      GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM}) {
        gtk_layer_set_anchor(window, edge, TRUE);
    }
    gtk_layer_set_exclusive_zone(window, -1);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
}

// The view is made through g_object_new because the context, content manager and policies can only
// be given at construction. It comes back with a floating reference, which the caller has to sink.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                            bool autoplay) {
    g_autoptr(WebKitWebsitePolicies) policies =
        autoplay
            ? webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)
            : webkit_website_policies_new();
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content, "website-policies",
                                        policies, nullptr));
}

// The message handler exists only in the script world bridge::world, so page code cannot post to
// it directly. The page script runs in the page's own world in every frame; the relay runs in the
// handler's world, in the top frame only.
void add_bridge(WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::handler,
                                                                           bridge::world);
    g_autoptr(WebKitUserScript) page =
        webkit_user_script_new(bridge::page_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    g_autoptr(WebKitUserScript) relay = webkit_user_script_new_for_world(
        bridge::relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::world, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_content_manager_add_script(content, relay);
}

}  // namespace

Window::Window(Shell& shell, const WindowSettings& s)
    : shell_(shell),
      label_(s.label),
      window_(gtk_window_new(window_type(s.kind))),
      content_(webkit_user_content_manager_new()),
      transparent_(s.transparent),
      layer_(s.kind == WindowKind::Overlay && on_wayland() && gtk_layer_is_supported()) {
    g_object_ref_sink(window_);
    if (layer_) make_layer(GTK_WINDOW(window_), s.title);
    add_bridge(content_);
    view_ = new_web_view(shell.context_, content_, s.autoplay);
    g_object_ref_sink(view_);  // alive until the destructor has disconnected from it

    auto* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, s.title.c_str());
    gtk_window_set_default_size(window, s.width, s.height);
    gtk_window_set_resizable(window, s.resizable);
    gtk_window_set_decorated(window, s.decorated);
    gtk_window_set_keep_above(window, s.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, s.skip_taskbar);
    if (s.utility) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    if (!s.focusable) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    }
    if (s.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (s.position) gtk_window_move(window, s.position->first, s.position->second);
    if (transparent_) {
        GdkScreen* screen = gtk_widget_get_screen(window_);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(window_, visual);
        }
        gtk_widget_set_app_paintable(window_, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
        composited_handler_ =
            g_signal_connect_swapped(screen, "composited-changed",
                                     G_CALLBACK(+[](Window* self) { self->apply_shape(); }), this);
        // What the view does not cover stays clear, not whatever the buffer held.
        g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr) -> gboolean {
                             cairo_save(cr);
                             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                             cairo_set_source_rgba(cr, 0, 0, 0, 0);
                             cairo_paint(cr);
                             cairo_restore(cr);
                             return FALSE;
                         }),
                         nullptr);
        apply_shape();
    }

    g_signal_connect(content_, "script-message-with-reply-received::tavrel", G_CALLBACK(on_message),
                     this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    if (s.view) {
        // A layout, not a fixed container: a view that reaches past the window's edge must not
        // grow the window (a fixed asks for room for all its children).
        layout_ = gtk_layout_new(nullptr, nullptr);
        gtk_container_add(GTK_CONTAINER(window_), layout_);
        gtk_layout_put(GTK_LAYOUT(layout_), GTK_WIDGET(view_), s.view->x, s.view->y);
        gtk_widget_set_size_request(GTK_WIDGET(view_), s.view->width, s.view->height);
        view_rect_ = s.view;
        gtk_widget_show(layout_);
    } else {
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    }
    gtk_widget_show(GTK_WIDGET(view_));
    load(s.url);
    if (s.visible) gtk_widget_show(window_);
}

// The handlers hold a raw pointer to this object, so they are disconnected first. That also keeps
// gtk_widget_destroy below from running on_destroy, which would call back into the shell during
// destruction.
Window::~Window() {
    g_signal_handlers_disconnect_by_data(content_, this);
    // The screen is not owned by the window and can outlive it, so this handler needs its own
    // disconnect. Zero means it was never connected.
    if (composited_handler_) {
        g_signal_handler_disconnect(gtk_widget_get_screen(window_), composited_handler_);
    }
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    // When GTK destroyed the widget first, on_destroy has set destroyed_ and only the references
    // are left to drop.
    if (!destroyed_) gtk_widget_destroy(window_);
    g_object_unref(view_);
    g_object_unref(window_);
    g_object_unref(content_);
    if (shown_) cairo_region_destroy(shown_);
}

void Window::show() {
    gtk_widget_show(window_);
}
void Window::hide() {
    gtk_widget_hide(window_);
}
void Window::focus() {
    gtk_window_present(GTK_WINDOW(window_));
}

Result<void> Window::navigate(std::string_view url) {
    // The check comes before load, so a refused address leaves the current page and own_load_ as
    // they were.
    if (auto checked = shell_.check_address(url); !checked) return checked;
    load(url);
    return {};
}

void Window::load(std::string_view url) {
    // Must be set before the load starts, since may_open_own compares against it. Loading a
    // foreign address clears a permission left from an earlier load.
    own_load_ = shell_.is_own(url) ? std::string(url) : std::string();
    webkit_web_view_load_uri(view_, std::string(url).c_str());
}

std::string Window::url() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

// Keeps a copy, so the caller still owns its region. Null means that nothing is to be shown, not
// that the shape is lifted.
void Window::show_only(const cairo_region_t* region) {
    if (shown_) cairo_region_destroy(shown_);
    shown_ = region ? cairo_region_copy(region) : nullptr;
    apply_shape();
}

void Window::set_pointer(Pointer pointer) {
    // An empty input region lets pointer events fall through to what lies below; a null one
    // removes the shape, so the whole window takes them again.
    cairo_region_t* nothing = pointer == Pointer::PassThrough ? cairo_region_create() : nullptr;
    gtk_widget_input_shape_combine_region(window_, nothing);
    if (nothing) cairo_region_destroy(nothing);
}

void Window::take_pointer_within(const cairo_region_t* region) {
    gtk_widget_input_shape_combine_region(window_, const_cast<cairo_region_t*>(region));
}

GdkRectangle Window::cover(GdkMonitor* monitor) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    if (layer_) {
        // Moved to another output, a layer surface is mapped anew: only when it goes elsewhere.
        if (gtk_layer_get_monitor(gtk()) != monitor) gtk_layer_set_monitor(gtk(), monitor);
        covered_ = GdkRectangle{0, 0, area.width, area.height};
        return *covered_;
    }
    const int monitor_scale = gdk_monitor_get_scale_factor(monitor);
    const GdkRectangle physical{area.x * monitor_scale, area.y * monitor_scale,
                                area.width * monitor_scale, area.height * monitor_scale};
    // GTK sizes and places in its own units: physical pixels over the window's scale.
    const int scale = gtk_widget_get_scale_factor(window_);
    const GdkRectangle logical{physical.x / scale, physical.y / scale, physical.width / scale,
                               physical.height / scale};
    gtk_window_resize(gtk(), logical.width, logical.height);
    gtk_window_move(gtk(), logical.x, logical.y);
    return logical;
}

GdkRectangle Window::frame() const {
    // A Wayland client is not told where its surfaces are: its pointer events count from the
    // surface's corner, as if it lay at the screen's.
    if (layer_ && covered_) return *covered_;
    GdkRectangle frame{};
    gtk_window_get_position(gtk(), &frame.x, &frame.y);
    gtk_window_get_size(gtk(), &frame.width, &frame.height);
    return frame;
}

void Window::place_view(const ViewRect& rect) {
    // Without a layout the view fills the window and cannot be placed. Otherwise only what differs
    // is applied: going from 300x200 at (0,0) to 300x200 at (0,40) moves the view and requests no
    // new size.
    if (!layout_ || view_rect_ == rect) return;
    if (!view_rect_ || view_rect_->x != rect.x || view_rect_->y != rect.y) {
        gtk_layout_move(GTK_LAYOUT(layout_), GTK_WIDGET(view_), rect.x, rect.y);
    }
    if (!view_rect_ || view_rect_->width != rect.width || view_rect_->height != rect.height) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), rect.width, rect.height);
    }
    view_rect_ = rect;
}

void Window::apply_shape() {
    // Shapes are X11's; a Wayland compositor blends every surface.
    if (!transparent_ || !GDK_IS_X11_DISPLAY(gtk_widget_get_display(window_))) return;
    if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) {
        // The whole window blends; a shape set before goes, and none is set again and again.
        if (shaped_) gtk_widget_shape_combine_region(window_, nullptr);
        shaped_ = false;
        return;
    }
    cairo_region_t* nothing = shown_ ? nullptr : cairo_region_create();
    gtk_widget_shape_combine_region(window_, shown_ ? shown_ : nothing);
    if (nothing) cairo_region_destroy(nothing);
    shaped_ = true;
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
    auto& window = *static_cast<Window*>(self);
    std::string text;
    // A message that is not a string reaches the shell as empty text, so the page still gets a
    // reply.
    if (jsc_value_is_string(message)) {
        g_autofree char* chars = jsc_value_to_string(message);
        text = chars;
    }
    const std::string answer = window.shell_.answer(window, text);
    g_autoptr(JSCValue) value =
        jsc_value_new_string(jsc_value_get_context(message), answer.c_str());
    webkit_script_message_reply_return_value(reply, value);
    return TRUE;
}

void Window::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    // From the commit on, calls come from the new page; before it, still from the old one.
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        static_cast<Window*>(self)->origin_ = uri ? origin_of(uri) : std::nullopt;
    }
}

// The engine already keeps pages of other schemes from showing the program's pages; this is the
// check in the program's own process, which also covers going back or forward in history.
bool Window::may_open_own(WebKitNavigationAction* action, std::string_view url) {
    // Refused even when the target equals own_load_, and the permission is not used up.
    if (webkit_navigation_action_is_redirect(action)) return false;
    if (!own_load_.empty()) {
        // While a program load is pending, only its exact text passes, and only once; another own
        // page is refused and own_load_ stays set. The address given to load must therefore be
        // spelled as WebKit reports it.
        if (url != own_load_) return false;
        own_load_.clear();
        return true;
    }
    // One of the program's pages may go on to another.
    return origin_ == shell_.pages_.origin();
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
    // Response decisions are of another type, so the cast below would be invalid for them. FALSE
    // leaves the decision to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto& window = *static_cast<Window*>(self);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The order matters: may_open_own can use up own_load_, so it is asked only about the
    // program's own addresses.
    if (!uri || !window.shell_.is_own(uri) || window.may_open_own(action, uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    window.shell_.page_warnings_.warn(fmt::format(
        "window {}: a navigation to the program's own pages from {} was refused",
        tavrel::quoted(window.label_),
        window.origin_ ? window.origin_->text() : std::string("a page without an origin")));
    return TRUE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
    auto& window = *static_cast<Window*>(self);
    // Set before forget, which may end this object; nothing touches the window after that call.
    window.destroyed_ = true;
    window.shell_.forget(window);
}

}  // namespace tavrel::webshell
