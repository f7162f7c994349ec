"""The server's web pages. Every value put into a page is escaped: text with html.escape, data
for scripts as JSON in a data block that the script parses (never spliced into code)."""

import json
from html import escape

from .clock import moment
from .skills import counted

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
nav { margin: 0 0 16px; }
nav a { margin-right: 14px; }
nav a[aria-current] { font-weight: 600; color: inherit; text-decoration: none; }
.done { border-left: 4px solid #3d5afe; }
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


NAV_LINKS = (("/connect", "Status"), ("/history/page", "History"), ("/notes/page", "Notes"),
             ("/pending/page", "Pending"))


def nav(current):
    """The same links on every page of the program's pages window, the one shown marked."""
    mark = ' aria-current="page"'
    links = "".join(f'<a href="{href}"{mark if href == current else ""}>{label}</a>'
                    for href, label in NAV_LINKS)
    return f"<nav>{links}</nav>"


def when(stamp):
    """A stored UTC stamp, shown as the replies tell times, and kept machine-readable."""
    return f'<time datetime="{escape(stamp)}">{escape(moment(stamp))}</time>'


SIGN_IN_FIRST = ('<div class="card">Sign in first: <a href="/signin">sign in to Tavrel</a>.'
                 "</div>")


# The program takes a token only from the sign-in pages it trusts; anywhere else it refuses.
SIGNIN_SCRIPT = """
(async () => {
  const shown = document.getElementById('signin-state');
  if (!window.tavrel || typeof window.tavrel.invoke !== 'function') {
    shown.textContent = 'You are signed in to this server. Open Tavrel to sign the program in.';
    return;
  }
  try {
    await window.tavrel.invoke('set_token', { token: data.token });
  } catch (error) {
    shown.textContent = 'Tavrel did not take the sign-in: ' + String(error) + '.';
    document.getElementById('signin-help').hidden = false;
    return;
  }
  shown.textContent = 'You are signed in.';
  await invoke('hide_signin');
})();
"""


def signin_signed_in(token, form_token=""):
    body = ("<h1>Tavrel</h1><div class='card'><p id='signin-state'>Signing Tavrel in…</p>"
            "<p id='signin-help' hidden>Tavrel takes a sign-in only from the local server on "
            "port 8080 of this computer's loopback interface. Start the server with "
            "<code>--port 8080</code> (its default) and open "
            "<code>http://127.0.0.1:8080/signin</code> from Tavrel.</p>"
            f"{_sign_out(form_token)}</div>")
    return page("Tavrel — sign in", body, SIGNIN_SCRIPT, {"token": token})


def signin_form(signed_out, form_token=""):
    body = ("<h1>Sign in to Tavrel</h1><div class='card'>"
            "<p>This local server keeps your session on this computer only.</p>"
            f"{_button_form('/signin', 'Sign in', 'primary', form_token=form_token)}</div>")
    if not signed_out:
        return page("Tavrel — sign in", body)
    script = "invoke('clear_token').then((done) => { if (done) say('Signed out of Tavrel.'); });"
    return page("Tavrel — sign in", body, script, {})


def _signed_in_page(heading, path, signed_in, content, script=None, data=None):
    """A page of the pages window: the navigation, the heading, then the content. Its title
    names its tab, for the window's title to follow the tab shown."""
    title = f"Tavrel — {dict(NAV_LINKS)[path].lower()}"
    if not signed_in:
        return page(title, f"<h1>{heading}</h1>{SIGN_IN_FIRST}")
    return page(title, f"{nav(path)}<h1>{heading}</h1>{content}", script, data)


def connect(signed_in, address, form_token=""):
    content = (f"<div class='card'>Connected to the local server at <code>{escape(address)}"
               "</code>: offline speech recognition and a local voice.</div>"
               f"<div class='card'>Signed in. {_sign_out(form_token)}</div>")
    return _signed_in_page("Tavrel", "/connect", signed_in, content)


def pending(signed_in, waiting, more, answered, done=None, form_token=""):
    """`answered`: the user has just answered here; `done`: what that answer did, as the line
    asked and its outcome."""
    content = ""
    if done is not None:
        line, outcome = done
        content += (f"<div class='card done'><p>{escape(line)}</p>"
                    f"<p class='meta'>{escape(outcome.capitalize())}.</p></div>")
    if waiting is None:
        nothing = "Nothing else waits for your answer." if done else "Nothing waits for your answer."
        content += f"<div class='card'>{nothing}</div>"
    else:
        approve = _button_form("/pending/answer", "Approve", "primary",
                               [("id", waiting.id), ("answer", "approve")], form_token)
        decline = _button_form("/pending/answer", "Decline", "",
                               [("id", waiting.id), ("answer", "decline")], form_token)
        content += (f"<div class='card'><p>{escape(waiting.line)}</p><p class='meta'>asked "
                    f"{when(waiting.created)}{f', and {more} more after this' if more else ''}"
                    f"</p>{approve} {decline}</div>")
    # Tell the program what waits now, after an answer or when nothing waits any more.
    script = data = None
    if answered or waiting is None:
        script = "invoke('gate_resolved', { line: data.line });"
        data = {"line": waiting.line if waiting else None}
    return _signed_in_page("Waiting for you", "/pending/page", signed_in, content, script, data)


def _heard_nothing(turn):
    # A turn that heard nothing has nothing to show (its reply says only that), unless it
    # failed or answered a waiting action.
    return not turn.heard and turn.mode != "pending" and not turn.outcome.startswith("error")


def _said(turn):
    if turn.mode == "pending":
        return "<i>answered on the pending page</i>"
    return escape(turn.heard) or "<i>nothing heard</i>"


def _answered(turn):
    # Dictation answers by typing, not with a reply.
    if not turn.reply and turn.mode == "dictate":
        return ""
    return f"<div>Tavrel: {escape(turn.reply) or '<i>no reply</i>'}</div>"


def history(signed_in, turns):
    shown = [t for t in reversed(turns) if not _heard_nothing(t)]
    cards = "".join(
        f"<div class='card'><div class='meta'>{when(t.at)} · {escape(t.mode)} · "
        f"{escape(t.outcome)}</div><div>You: {_said(t)}</div>{_answered(t)}</div>"
        for t in shown) or "<div class='card'>No turns yet.</div>"
    quiet = len(turns) - len(shown)
    if quiet:
        cards += (f"<p class='note'>Not shown: {counted(quiet, 'turn')} where nothing was "
                  "heard.</p>")
    return _signed_in_page("History", "/history/page", signed_in, cards)


def notes(signed_in, notes_list, form_token="", deleted=False):
    cards = "".join(
        f"<div class='card'><div class='meta'>{when(n.updated)} "
        f"{_button_form('/notes/delete', 'Delete', 'link', [('id', n.id)], form_token)}</div>"
        f"<div>{escape(n.text)}</div></div>"
        for n in sorted(notes_list, key=lambda n: n.updated, reverse=True))
    content = ("<div class='card done'>The note is deleted.</div>" if deleted else "") + (
        cards or "<div class='card'>No notes yet.</div>")
    return _signed_in_page("Notes", "/notes/page", signed_in, content)
