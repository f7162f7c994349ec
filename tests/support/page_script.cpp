/*
 * Makes WebKit's asynchronous script call a blocking one: the callback stores the outcome while
 * spin_until turns the main loop.
 */
#include "support/page_script.hpp"

#include <memory>
#include <optional>

#include "support/main_loop.hpp"

namespace tavrel::test {

Result<std::string> run_js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        std::optional<Result<std::string>> result;
    };
    auto outcome = std::make_shared<Outcome>();
    // The callback owns this second reference, so a reply that comes after the wait has timed out
    // still finds a live Outcome.
    auto* held = new std::shared_ptr<Outcome>(outcome);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(
                static_cast<std::shared_ptr<Outcome>*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(object), result, &error);
            if (!value) {
                (*held)->result = fail(error ? error->message : "no result");
                return;
            }
            // JSON has no form for undefined, which a body without a return gives; the null that
            // comes back then becomes that word.
            g_autofree char* json = jsc_value_to_json(value, 0);
            (*held)->result = std::string(json ? json : "undefined");
        },
        held);
    if (!spin_until([&] { return outcome->result.has_value(); })) return fail("script timed out");
    return *outcome->result;
}

}  // namespace tavrel::test
