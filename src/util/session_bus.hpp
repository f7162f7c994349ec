#pragma once

#include <memory>

#include <gio/gio.h>

#include "util/error.hpp"

namespace tavrel {

// The session bus on a connection of its own, which the caller owns (g_object_unref): GLib's
// shared one ends the process when its bus goes away, and stays bound to the first bus the
// process met.
Result<GDBusConnection*> open_session_bus();

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace tavrel
