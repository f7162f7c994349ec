#include "webshell/bridge.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace tavrel::webshell::bridge {
namespace {

// Keeps its own references to what it uses, so a page that later replaces JSON or
// CustomEvent does not break calls already made.
constexpr const char* page_source = R"js((() => {
  'use strict';
  if (window.tavrel) return;
  const doc = document, Custom = CustomEvent;
  const stringify = JSON.stringify, parse = JSON.parse;
  const framed = window !== window.top;
  const name = (command) => stringify(String(command));
  const pending = new Map();
  const listeners = new Map();
  let next = 1;

  const invoke = (command, args) => new Promise((resolve, reject) => {
    if (framed) {
      reject(`command ${name(command)} is not allowed from an embedded frame`);
      return;
    }
    let detail;
    try {
      detail = stringify({ id: next, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      reject(`command ${name(command)}: the arguments are not JSON (${e})`);
      return;
    }
    pending.set(next++, { resolve, reject });
    doc.dispatchEvent(new Custom('tavrel:invoke', { detail }));
  });

  const listen = async (event, handler) => {
    await invoke('listen', { event });
    // A wrapper of its own, so the same handler may listen twice and unlisten once.
    const entry = (message) => handler(message);
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(entry);
    return () => { listeners.get(event)?.delete(entry); };
  };

  if (!framed) {
    doc.addEventListener('tavrel:reply', (e) => {
      let reply;
      try { reply = parse(e.detail); } catch { return; }
      const call = pending.get(reply?.id);
      if (!call) return;
      pending.delete(reply.id);
      if (reply.ok) call.resolve(reply.value); else call.reject(reply.error);
    });
    doc.addEventListener('tavrel:event', (e) => {
      let message;
      try { message = parse(e.detail); } catch { return; }
      for (const entry of [...(listeners.get(message.event) ?? [])]) {
        try { entry({ event: message.event, payload: message.payload }); }
        catch (error) { console.error(error); }
      }
    });
  }

  Object.defineProperty(window, 'tavrel', {
    value: Object.freeze({ invoke, listen }), enumerable: true,
  });
})();)js";

constexpr const char* relay_source = R"js((() => {
  'use strict';
  const shell = window.webkit.messageHandlers.tavrel;
  const answer = (reply) => document.dispatchEvent(
      new CustomEvent('tavrel:reply', { detail: JSON.stringify(reply) }));
  document.addEventListener('tavrel:invoke', (e) => {
    if (typeof e.detail !== 'string') return;
    let call;
    try { call = JSON.parse(e.detail); } catch { return; }
    if (typeof call?.id !== 'number') return;
    const id = call.id;
    let sent;
    try {
      sent = shell.postMessage(JSON.stringify({ command: call.command, args: call.args }));
    } catch (error) {
      answer({ id, ok: false, error: String(error) });
      return;
    }
    sent.then(
        (text) => { const reply = JSON.parse(text); reply.id = id; answer(reply); },
        (error) => answer({ id, ok: false, error: String(error?.message ?? error) }));
  });
  globalThis.tavrelRelay = Object.freeze({
    event: (text) => document.dispatchEvent(new CustomEvent('tavrel:event', { detail: text })),
  });
})();)js";

}  // namespace

const char* page_script() {
    return page_source;
}
const char* relay_script() {
    return relay_source;
}

Result<Message> parse_message(std::string_view text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    const auto* call = value.if_object();
    const auto* command = call ? call->if_contains("command") : nullptr;
    if (ec || !command || !command->is_string()) return fail("malformed call from the page");
    const auto* args = call->if_contains("args");
    return Message{std::string(command->get_string()), args ? *args : boost::json::value()};
}

std::string reply(const Result<boost::json::value>& result) {
    boost::json::object out;
    out["ok"] = result.has_value();
    if (result) {
        out["value"] = *result;
    } else {
        out["error"] = result.error().message();
    }
    return boost::json::serialize(out);
}

std::string event_message(std::string_view event, std::string_view payload) {
    std::string message = R"({"event":)";
    message += boost::json::serialize(boost::json::string_view(event.data(), event.size()));
    message += R"(,"payload":)";
    message += payload;
    message += '}';
    return message;
}

}  // namespace tavrel::webshell::bridge
