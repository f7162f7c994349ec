// The program as built, with a probe in its vesk page, for e2e_bench: once the page has loaded,
// listeners of the probe's own join the page's through window.tavrel.listen, as any listener of
// the page does, and are called in the same dispatch right after the page's. Each stamps the
// events the bench times with Date.now() (the wall clock to the millisecond) and sends the stamp
// to the program's log through js_log, with lengths only, never the text. Built for the
// benchmark only; the program as shipped has no probe.
#include <webkit2/webkit2.h>

#include "app/run.hpp"

namespace {

constexpr const char* probe_script = R"js((() => {
  'use strict';
  const bridge = window.tavrel;
  if (!bridge || window.tavrelBenchProbe) return;
  window.tavrelBenchProbe = true;
  const note = (what, at, detail) => bridge.invoke('js_log',
      {level: 'info', message: `page probe ${what} at=${at} ${detail}`}).catch(() => {});
  // The first sample above the sink clock's threshold, so the bench can tell a silent lead.
  const firstLoud = (base64) => {
    const bytes = atob(base64);
    for (let i = 0; i + 1 < bytes.length; i += 2) {
      const s = (bytes.charCodeAt(i) | (bytes.charCodeAt(i + 1) << 8)) << 16 >> 16;
      if (Math.abs(s) > 64) return i / 2;
    }
    return -1;
  };
  let state = '', heard = false, replied = false, sounded = false;
  bridge.listen('vesk:state', ({payload}) => {
    const at = Date.now();
    if (payload.state === state) return;
    state = payload.state;
    if (state === 'listening') heard = replied = sounded = false;
    note('state', at, `state=${state}`);
  });
  bridge.listen('vesk:line', ({payload}) => {
    const at = Date.now();
    if (!payload.text) return;
    if (state === 'thinking' && !heard) {
      heard = true;
      note('heard', at, `length=${payload.text.length}`);
    } else if (state === 'speaking' && !replied) {
      replied = true;
      note('reply', at, `length=${payload.text.length}`);
    }
  });
  bridge.listen('vesk:audio', ({payload}) => {
    const at = Date.now();
    if (sounded) return;
    sounded = true;
    note('audio', at, `silent=${firstLoud(payload.data)}`);
  });
})();)js";

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1]));
    const char* uri = webkit_web_view_get_uri(view);
    // The program's own pages are the vesk's; the others come from the server.
    if (event == WEBKIT_LOAD_FINISHED && uri && g_str_has_prefix(uri, "tavrel:")) {
        webkit_web_view_evaluate_javascript(view, probe_script, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    }
    return TRUE;  // stays for the next load
}

}  // namespace

int main(int argc, char** argv) {
    // The class first: a signal is known once its class exists.
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0,
                               on_load_changed, nullptr, nullptr);
    return tavrel::app::run(argc, argv);
}
