#include "webshell/shell.hpp"

#include <filesystem>

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/json/value.hpp>

#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "webshell/bridge.hpp"

namespace tavrel::webshell {

Result<std::unique_ptr<Shell>> Shell::create(ShellConfig config) {
    gdk_set_allowed_backends(config.backends.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(config.backends == "x11" ? std::string("cannot open the X display")
                                             : "cannot open a display of " + config.backends);
    }

    g_autofree char* executable = g_file_read_link("/proc/self/exe", nullptr);
    if (!executable) return fail("cannot find the program's own executable");

    if (config.data_dir) {
        // The pages' storage holds their session cookies: for the user alone.
        const auto mode = std::filesystem::perms::owner_all;
        Result<void> ready = files::make_directories(*config.data_dir, mode);
        std::error_code failed;
        if (ready) std::filesystem::permissions(*config.data_dir, mode, failed);
        if (ready && failed) ready = fail(failed.message());
        if (!ready) {
            return fail("preparing the web storage " + config.data_dir->string(), ready.error());
        }
    }
    g_autoptr(WebKitWebsiteDataManager) data =
        config.data_dir ? webkit_website_data_manager_new(
                              "base-data-directory", (*config.data_dir / "data").c_str(),
                              "base-cache-directory", (*config.data_dir / "cache").c_str(), nullptr)
                        : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    if (config.data_dir) {
        // The engine keeps cookies in memory unless told where to store them: without this, a
        // page's session would end with every run of the program.
        webkit_cookie_manager_set_persistent_storage(
            webkit_web_context_get_cookie_manager(context),
            (*config.data_dir / "data" / "cookies.sqlite").c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    serve_own_pages(context, config.pages);
    return std::unique_ptr<Shell>(new Shell(std::move(config), executable, context));
}

Shell::Shell(ShellConfig config, std::string executable, WebKitWebContext* context)
    : commands_(config.clock),
      page_warnings_(config.clock),
      pages_(std::move(config.pages)),
      arguments_(std::move(config.arguments)),
      executable_(std::move(executable)),
      context_(context),
      loop_(g_main_loop_new(nullptr, FALSE)),
      queue_(MainQueue::create(nullptr)) {}

Shell::~Shell() {
    // Queued tasks hold a bare pointer to this shell, so they are dropped before anything is torn
    // down.
    queue_->close();
    // Emptying the member first means that a call to forget during the destruction finds no entry
    // instead of changing a map that is being cleared. The windows go before the context they were
    // made with.
    auto windows = std::move(windows_);
    windows.clear();
    g_main_loop_unref(loop_);
    g_object_unref(context_);
}

Result<void> Shell::check_address(std::string_view url) const {
    auto origin = origin_of(url);
    if (origin && (origin->scheme == "http" || origin->scheme == "https")) return {};
    if (origin && origin->scheme == pages_.scheme && origin->host == own_host) return {};
    return fail(fmt::format("not a page address: {}", url));
}

bool Shell::is_own(std::string_view url) const {
    auto origin = origin_of(url);
    return origin && origin->scheme == pages_.scheme;
}

Result<Window*> Shell::open(const WindowSettings& settings) {
    if (windows_.contains(settings.label)) {
        return fail(fmt::format("a window labelled {} exists already", settings.label));
    }
    if (auto checked = check_address(settings.url); !checked)
        return std::unexpected(checked.error());
    auto window = std::unique_ptr<Window>(new Window(*this, settings));
    // The map takes ownership, but moving the unique_ptr leaves the Window where it is, so this
    // pointer stays good.
    auto* raw = window.get();
    windows_.emplace(settings.label, std::move(window));
    return raw;
}

Window* Shell::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void Shell::close(std::string_view label) {
    if (auto* window = this->window(label)) gtk_widget_destroy(window->window_);
}

void Shell::keep_builder(std::string label, std::function<Result<Window*>()> build) {
    builders_.insert_or_assign(std::move(label), std::move(build));
}

Result<Window*> Shell::window_or_build(std::string_view label) {
    if (Window* existing = window(label)) return existing;
    auto it = builders_.find(label);
    if (it == builders_.end()) return fail(fmt::format("no window labelled {}", label));
    // A copy: the builder may give the label a new one while it runs.
    const auto build = it->second;
    return build();
}

void Shell::forget(Window& window) {
    // Removed from the map first, so that the window's destructor sees no shell entry.
    auto it = windows_.find(window.label());
    // The label alone is not enough: the entry may belong to another window, which must not be
    // removed.
    if (it == windows_.end() || it->second.get() != &window) return;
    // The window is destroyed when this local goes out of scope, so the caller must not touch it
    // after forget returns.
    auto owned = std::move(it->second);
    windows_.erase(it);
}

// On the main thread GLib may run the queue at once, so the task can finish before this returns;
// do not hold a lock here that the task needs.
void Shell::post(std::function<void()> task) noexcept {
    queue_->post(std::move(task));
}

void Shell::emit(std::string_view event, std::string payload) noexcept {
    try {
        // The copies let the caller's view end before delivery. Making them can throw, and nothing
        // may leave a noexcept function.
        queue_->post([this, event = std::string(event), payload = std::move(payload)] {
            deliver(event, payload);
        });
    } catch (const std::exception& e) {
        log::program().error("emitting {}: {}", event, e.what());
    }
}

void Shell::deliver(const std::string& event, const std::string& payload) {
    const std::string message = bridge::event_message(event, payload);
    // The engine takes text only as UTF-8.
    g_autofree char* text = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
    for (auto& [label, window] : windows_) {
        // Checked anew at each delivery against the window's present origin, so a window that
        // moved to a page without the right stops receiving events.
        if (!commands_.allowed(listen_command, Caller{label, window->origin()})) continue;
        // The message goes as an argument, not inside the script: see bridge::event_function.
        GVariantDict arguments;
        // Built again for each window, because the call takes over the variant that
        // g_variant_dict_end returns.
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert_value(&arguments, "message", g_variant_new_string(text));
        webkit_web_view_call_async_javascript_function(
            window->web_view(), bridge::event_function, -1, g_variant_dict_end(&arguments),
            bridge::world, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
                // The page may have gone or have no listener: nothing to report.
                g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, nullptr);
            },
            nullptr);
    }
}

std::string Shell::answer(Window& window, std::string_view text) {
    auto message = bridge::parse_message(text);
    if (!message) {
        const auto& malformed = message.error();
        // Without an id no call can be answered: only the log can tell. Its length, not what
        // the page sent.
        if (malformed.id.is_null()) {
            // The key leaves out the length, so malformed calls of varying size still count as
            // repeats of one another.
            page_warnings_.warn(
                fmt::format("malformed {} {}", window.label(), malformed.why),
                fmt::format("window {}: a call from its page {} ({} chars)",
                            tavrel::quoted(window.label()), malformed.why, text.size()));
        }
        return bridge::reply(fail("the call " + malformed.why), malformed.id);
    }
    return bridge::reply(commands_.dispatch(message->command,
                                            Caller{window.label(), window.origin()}, message->args),
                         message->id);
}

void Shell::exit(int status) noexcept {
    post([this, status] { end(status, false); });
}
void Shell::restart() noexcept {
    post([this] { end(0, true); });
}

// If both exit and restart are run before the loop returns, the later one decides.
void Shell::end(int status, bool restart) {
    status_ = status;
    restarting_ = restart;
    ending_ = true;
    g_main_loop_quit(loop_);
}

int Shell::run() {
    // An exit() before run() may already have been carried out, and its quit would be lost on a
    // loop that is not running yet; the flag remembers it.
    if (!ending_) g_main_loop_run(loop_);
    if (!restarting_) return status_;
    const Error failure = execute_again();
    log::program().error("{}", failure.chain());
    return 1;
}

Error Shell::execute_again() {
    log::program().info("restarting");
    // A successful execv replaces the process without running destructors, so log lines still
    // buffered would vanish.
    log::program().flush();
    // The windows go first, so the web engine's processes see their pages closed.
    auto windows = std::move(windows_);
    windows.clear();
    // Nothing this process opened is handed to the new program but the standard streams.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (arguments_.empty()) arguments_.push_back(executable_);
    // These pointers lead into the strings of arguments_, which must stay unchanged until execv;
    // the closing null marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : arguments_) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(executable_.c_str(), argv.data());
    // Reached only when execv failed, with the windows already gone, which is why run() returns
    // instead of going back to the loop.
    return Error("restarting", Error(std::strerror(errno)));
}

}  // namespace tavrel::webshell
