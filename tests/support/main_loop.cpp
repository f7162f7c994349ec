/*
 * Turns the default main context in blocking iterations until a condition holds. A one-shot
 * timeout bounds the wait, and an optional repeating one wakes it.
 */
#include "support/main_loop.hpp"

#include <glib.h>

namespace tavrel::test {

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit, Wake wake) {
    bool expired = false;
    const guint deadline = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer expired) -> gboolean {
            *static_cast<bool*>(expired) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // Wakes the blocking iteration now and then, so that `done` is asked again.
    guint tick = 0;
    if (wake == Wake::Often) {
        tick = g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    }
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (tick) g_source_remove(tick);
    // The deadline source is gone once it has fired; one still pending would later write to this
    // frame's `expired`.
    if (!expired) g_source_remove(deadline);
    return done();
}

}  // namespace tavrel::test
