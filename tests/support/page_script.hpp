#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "util/error.hpp"

namespace tavrel::test {

// Runs `body` as the body of an async function in the top frame's page world and returns its
// result as JSON, or the exception's text. Bounded by 10 s. Takes the engine's view, not the
// shell's window, so that the benchmarks drive an earlier checkout's page with it too.
Result<std::string> run_js(WebKitWebView* view, const std::string& body);

}  // namespace tavrel::test
