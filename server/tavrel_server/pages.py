"""The server's web pages. Every value put into a page is escaped: text with html.escape, data
for scripts as JSON in a data block that the script parses (never spliced into code)."""

import json
from html import escape

STYLE = """
body { font: 15px/1.45 system-ui, sans-serif; margin: 0; padding: 24px; color: #1d2230;
       background: #f6f7fb; }
h1 { font-size: 20px; margin: 0 0 16px; }
.card { background: #fff; border-radius: 10px; padding: 14px 16px; margin: 0 0 12px;
        box-shadow: 0 1px 3px rgba(0, 0, 0, .08); }
.meta { color: #667; font-size: 13px; }
.note { color: #667; font-size: 13px; margin-top: 16px; }
button { font: inherit; padding: 8px 16px; border-radius: 8px; border: 1px solid #c5c9d6;
         background: #fff; cursor: pointer; }
button.primary { background: #3d5afe; border-color: #3d5afe; color: #fff; }
button.link { border: none; background: none; color: #3d5afe; padding: 0; }
form { display: inline; }
nav a { margin-right: 14px; }
"""

# The pages call the program through window.tavrel when it is there; in a plain browser they
# say so and go on working.
BRIDGE = """
const data = JSON.parse(document.getElementById('page-data').textContent);
const status = document.getElementById('bridge-status');
function say(text) { if (status) status.textContent = text; }
async function invoke(name, args) {
  if (!window.tavrel || typeof window.tavrel.invoke !== 'function') {
    say('Open this page from Tavrel to pass this on to the program.');
    return false;
  }
  try {
    await window.tavrel.invoke(name, args || {});
    return true;
  } catch (error) {
    say('Tavrel did not take this: ' + String(error));
    return false;
  }
}
"""


def _script_data(value):
    text = json.dumps(value, ensure_ascii=False)
    # Inside <script> only "</" could end the block; escape the markup characters altogether.
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def page(title, body, script=None, data=None):
    parts = [
        "<!doctype html>",
        '<html lang="en"><head><meta charset="utf-8">',
        '<meta name="viewport" content="width=device-width, initial-scale=1">',
        f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>",
        body,
        '<p class="note" id="bridge-status"></p>',
    ]
    if script:
        parts.append(f'<script type="application/json" id="page-data">{_script_data(data)}'
                     "</script>")
        parts.append(f"<script>{BRIDGE}{script}</script>")
    parts.append("</body></html>")
    return "\n".join(parts)


def _button_form(action, label, css="", fields=(), form_token=""):
    """A form of one button; `form_token` proves to the server that its own page posted it."""
    fields = [*fields, ("form_token", form_token)]
    hidden = "".join(f'<input type="hidden" name="{escape(k)}" value="{escape(v)}">'
                     for k, v in fields)
    return (f'<form method="post" action="{escape(action)}">{hidden}'
            f'<button class="{escape(css)}" type="submit">{escape(label)}</button></form>')


def _sign_out(form_token):
    return _button_form("/signout", "Sign out", "link", form_token=form_token)


NAV = ('<nav><a href="/connect">Status</a><a href="/history/page">History</a>'
       '<a href="/notes/page">Notes</a><a href="/pending/page">Pending</a></nav>')
SIGN_IN_FIRST = ('<div class="card">Sign in first: <a href="/signin">sign in to Tavrel</a>.'
                 "</div>")


def signin_signed_in(token, form_token=""):
    body = (f"<h1>Tavrel</h1><div class='card'>You are signed in. {_sign_out(form_token)}</div>")
    script = """
(async () => {
  if (await invoke('set_token', { token: data.token })) {
    say('Tavrel is signed in.');
    await invoke('hide_signin');
  }
})();
"""
    return page("Tavrel — sign in", body, script, {"token": token})


def signin_form(signed_out, form_token=""):
    body = ("<h1>Sign in to Tavrel</h1><div class='card'>"
            "<p>This local server keeps your session on this computer only.</p>"
            f"{_button_form('/signin', 'Sign in', 'primary', form_token=form_token)}</div>")
    if not signed_out:
        return page("Tavrel — sign in", body)
    script = "invoke('clear_token').then((done) => { if (done) say('Signed out of Tavrel.'); });"
    return page("Tavrel — sign in", body, script, {})


def connect(signed_in, address, form_token=""):
    if not signed_in:
        return page("Tavrel", "<h1>Tavrel</h1>" + SIGN_IN_FIRST)
    body = (f"<h1>Tavrel</h1>{NAV}<div class='card'>Connected to the local server at "
            f"<code>{escape(address)}</code>: offline speech recognition and a local voice."
            f"</div><div class='card'>Signed in. {_sign_out(form_token)}</div>")
    return page("Tavrel", body)


def pending(signed_in, waiting, more, answered, form_token=""):
    if not signed_in:
        return page("Tavrel — pending", "<h1>Waiting for you</h1>" + SIGN_IN_FIRST)
    if waiting is None:
        body = "<h1>Waiting for you</h1><div class='card'>Nothing waits for your answer.</div>"
    else:
        approve = _button_form("/pending/answer", "Approve", "primary",
                               [("id", waiting.id), ("answer", "approve")], form_token)
        decline = _button_form("/pending/answer", "Decline", "",
                               [("id", waiting.id), ("answer", "decline")], form_token)
        body = ("<h1>Waiting for you</h1><div class='card'>"
                f"<p>{escape(waiting.line)}</p><p class='meta'>asked {escape(waiting.created)}"
                f"{f', and {more} more after this' if more else ''}</p>{approve} {decline}</div>")
    body = NAV + body
    # Tell the program what waits now, after an answer or when nothing waits any more.
    if not answered and waiting is not None:
        return page("Tavrel — pending", body)
    script = "invoke('gate_resolved', { line: data.line });"
    return page("Tavrel — pending", body, script, {"line": waiting.line if waiting else None})


def _listing(title, heading, signed_in, cards, empty):
    if not signed_in:
        return page(title, f"<h1>{heading}</h1>" + SIGN_IN_FIRST)
    listed = "".join(cards) or f"<div class='card'>{empty}</div>"
    return page(title, f"<h1>{heading}</h1>{listed}")


def history(signed_in, turns):
    cards = [
        f"<div class='card'><div class='meta'>{escape(t.at)} · {escape(t.mode)} · "
        f"{escape(t.outcome)}</div><div>You: {escape(t.heard) or '<i>nothing heard</i>'}</div>"
        f"<div>Tavrel: {escape(t.reply) or '<i>no reply</i>'}</div></div>"
        for t in reversed(turns)
    ]
    return _listing("Tavrel — history", "History", signed_in, cards, "No turns yet.")


def notes(signed_in, notes_list):
    cards = [
        f"<div class='card'><div class='meta'>{escape(n.updated)}</div>"
        f"<div>{escape(n.text)}</div></div>"
        for n in sorted(notes_list, key=lambda n: n.updated, reverse=True)
    ]
    return _listing("Tavrel — notes", "Notes", signed_in, cards, "No notes yet.")
