/*
 * Carries calls from a page to the shell and sends replies and events back, as JSON text
 * throughout. The page script dispatches a document event, the relay posts its text to the shell,
 * and parse_message reads it there. The text from reply returns through the relay to the page
 * script, which settles the promise waiting under the call's id. Events go one way, from
 * event_message through the relay to the listeners.
 */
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
      // The relay sends only what JSON.stringify made, with the call's id even when the
      // program's reply could not be read; text that does not parse is another script's.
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

// Hands the page's call to the shell as the page wrote it, so that the shell sees what was
// sent (and can tell a malformed call by its length), and reads the shell's reply itself: a
// reply it cannot read still settles the call, with the reason.
constexpr const char* relay_source = R"js((() => {
  'use strict';
  const shell = window.webkit.messageHandlers.tavrel;
  const answer = (reply) => document.dispatchEvent(
      new CustomEvent('tavrel:reply', { detail: JSON.stringify(reply) }));
  const failed = (id, error) => answer({ id, ok: false, error });
  document.addEventListener('tavrel:invoke', (e) => {
    const text = typeof e.detail === 'string' ? e.detail : null;
    let id = null, name = '""';
    try {
      const call = JSON.parse(text);
      id = call?.id ?? null;
      name = JSON.stringify(String(call?.command));
    } catch {}
    let sent;
    try {
      sent = shell.postMessage(text);
    } catch (error) {
      failed(id, String(error));
      return;
    }
    sent.then((reply) => {
      let parsed;
      try {
        parsed = JSON.parse(reply);
      } catch (error) {
        failed(id, `command ${name}: the program's reply cannot be read (${error.message})`);
        return;
      }
      if (typeof parsed?.ok !== 'boolean') {
        failed(id, `command ${name}: the program's reply is not an answer`);
        return;
      }
      parsed.id = id;
      answer(parsed);
    }, (error) => failed(id, String(error?.message ?? error)));
  });
  globalThis.tavrelRelay = Object.freeze({
    event: (text) => document.dispatchEvent(new CustomEvent('tavrel:event', { detail: text })),
  });
})();)js";

}  // namespace

// invoke stores its promise in `pending` before dispatching, because dispatch is synchronous and
// the relay may answer before it returns. listen adds the handler only after the shell has
// accepted the call, so a refusal leaves nothing registered. Events go to a copy of the listener
// set, so a handler may unlisten during delivery, and one that throws does not stop the rest.
const char* page_script() {
    return page_source;
}
// The relay writes the call's own id over whatever id the reply has, so a reply without one still
// reaches its promise.
const char* relay_script() {
    return relay_source;
}

// Checks the id before the command, so that a message without a command can still be answered by
// id: {"id":7} gives Malformed with id 7.
std::expected<Message, Malformed> parse_message(std::string_view text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec) return std::unexpected(Malformed{nullptr, "is not JSON"});
    const auto* call = value.if_object();
    if (!call) return std::unexpected(Malformed{nullptr, "is not an object"});
    const auto* id = call->if_contains("id");
    // Integers and fractions both pass; the id is kept as parsed, only to be handed back.
    if (!id || !id->is_number()) return std::unexpected(Malformed{nullptr, "has no numeric id"});
    const auto* command = call->if_contains("command");
    if (!command || !command->is_string()) {
        return std::unexpected(Malformed{*id, "names no command"});
    }
    const auto* args = call->if_contains("args");
    // Missing args become null. The page script sends {} when the caller gives none, but
    // JSON.stringify leaves out a function passed as args.
    return Message{*id, std::string(command->get_string()), args ? *args : boost::json::value()};
}

std::string reply(const Result<boost::json::value>& result, const boost::json::value& id) {
    boost::json::object out;
    if (!id.is_null()) out["id"] = id;
    // The relay accepts a reply only if `ok` is a boolean, so it is set in both cases.
    out["ok"] = result.has_value();
    if (result) {
        out["value"] = *result;
    } else {
        // Only the outer message goes to the page; the causes stay behind.
        out["error"] = result.error().message();
    }
    return boost::json::serialize(out);
}

// The payload is inserted as it stands, without being parsed again. If it is not valid JSON, the
// page script cannot parse the message and drops the event. For the event "state" with payload
// [1], the result is {"event":"state","payload":[1]}.
std::string event_message(std::string_view event, std::string_view payload) {
    std::string message = R"({"event":)";
    // Serializing the name adds its quotes and escapes any quote or backslash in it.
    message += boost::json::serialize(boost::json::string_view(event.data(), event.size()));
    message += R"(,"payload":)";
    message += payload;
    message += '}';
    return message;
}

}  // namespace tavrel::webshell::bridge
