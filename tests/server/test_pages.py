"""Sign-in, the pages and the state file, against the real server."""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
from html import unescape

from fixture import ROOT, Server, ServerTest, form_token

sys.path.insert(0, f"{ROOT}/server")
from tavrel_server import clock, pages, skills  # noqa: E402
from tavrel_server.store import Note, Pending, Store  # noqa: E402


def page_data(body):
    """The data block a page hands to its script."""
    match = re.search(r'<script type="application/json" id="page-data">(.*?)</script>', body,
                      re.S)
    return json.loads(match.group(1)) if match else None


class SignInTest(ServerTest):
    def test_sign_in_hands_the_token_to_the_program_and_sign_out_takes_it_back(self):
        status, _, body = self.server.request("GET", "/signin")
        self.assertEqual(status, 200)
        self.assertIn('action="/signin"', body)
        self.assertNotIn("clear_token", body)

        token = self.server.sign_in()
        _, _, body = self.server.page("/signin", token)
        self.assertEqual(page_data(body), {"token": token})
        self.assertLess(body.index("'set_token'"), body.index("'hide_signin'"))
        self.assertIn("window.tavrel", body)  # the bridge is looked for, not assumed

        status, headers, _ = self.server.request(
            "POST", "/signout", {"Cookie": f"tavrel_session={token}"},
            f"form_token={form_token(body)}")
        self.assertEqual((status, headers["Location"]), (303, "/signin?signed_out=1"))
        self.assertIn("tavrel_session=\"\"", headers["Set-Cookie"])
        _, _, body = self.server.page("/signin?signed_out=1", token)
        self.assertIn("'clear_token'", body)
        self.assertNotIn(token, body)
        status, _, _ = self.server.request("GET", "/pending",
                                           {"Authorization": f"Bearer {token}"})
        self.assertEqual(status, 401)

    def test_pages_need_a_session(self):
        for path in ("/connect", "/pending/page", "/history/page", "/notes/page"):
            with self.subTest(path):
                status, _, body = self.server.request("GET", path)
                self.assertEqual(status, 200)
                self.assertIn('href="/signin"', body)
                _, _, signed_in = self.server.page(path, self.token)
                self.assertNotIn('href="/signin"', signed_in)

    def test_pages_answer_only_to_their_own_address(self):
        for host, expected in ((f"127.0.0.1:{self.server.port}", 200),
                               (f"localhost:{self.server.port}", 200),
                               (f"attacker.example:{self.server.port}", 421),
                               ("127.0.0.1", 421)):
            with self.subTest(host):
                status, _, _ = self.server.request("GET", "/signin", {"Host": host})
                self.assertEqual(status, expected)


class EscapingTest(unittest.TestCase):
    HOSTILE = '</script><script>alert("x")</script>&amp;\'"'

    def test_text_is_escaped_and_script_data_stays_data(self):
        views = [
            pages.history(True, [type("T", (), {"at": self.HOSTILE, "mode": self.HOSTILE,
                                                "outcome": self.HOSTILE, "heard": self.HOSTILE,
                                                "reply": self.HOSTILE})()]),
            pages.notes(True, [Note(self.HOSTILE, self.HOSTILE, self.HOSTILE, self.HOSTILE)]),
            pages.pending(True, Pending(self.HOSTILE, self.HOSTILE, "x", self.HOSTILE), 0, True),
            pages.connect(True, self.HOSTILE),
            pages.signin_signed_in(self.HOSTILE),
        ]
        for view in views:
            with self.subTest(view[:80]):
                self.assertNotIn("<script>alert", view)
                self.assertEqual(view.count("</script>"), view.count("<script"))
        self.assertEqual(page_data(views[-1]), {"token": self.HOSTILE})
        self.assertEqual(page_data(views[2]), {"line": self.HOSTILE})
        self.assertIn(self.HOSTILE, unescape(views[1]))


class StateFileTest(unittest.TestCase):
    def test_a_change_that_cannot_be_saved_is_answered_with_an_error(self):
        folder = tempfile.mkdtemp(prefix="tavrel-server-state-")
        self.addCleanup(shutil.rmtree, folder, True)
        server = Server(folder)
        try:
            # The file is written beside itself first: a folder there makes every write fail.
            os.mkdir(f"{folder}/state.json.tmp")
            self.assertIsNone(server.sign_in(), "a session that is not kept was handed out")
            os.rmdir(f"{folder}/state.json.tmp")
            self.assertIsNotNone(server.sign_in())
        finally:
            server.stop()

    def test_sessions_notes_and_waiting_actions_outlive_a_restart(self):
        folder = tempfile.mkdtemp(prefix="tavrel-server-state-")
        self.addCleanup(shutil.rmtree, folder, True)
        server = Server(folder)
        try:
            token = server.sign_in()
        finally:
            self.assertEqual(server.stop(), 0)
        with open(f"{folder}/state.json", encoding="utf-8") as f:
            self.assertNotIn(token, f.read(), "the token itself must not be stored")
        server = Server(folder)
        try:
            status, _, body = server.page("/signin", token)
            self.assertEqual(page_data(body), {"token": token})
        finally:
            server.stop()


SEEDED = {
    "notes": [{"id": "n1", "created": "2026-12-20T10:00:00Z", "updated": "2026-12-20T10:00:00Z",
               "text": "buy bread"},
              {"id": "n2", "created": "2026-12-20T11:00:00Z", "updated": "2026-12-20T11:00:00Z",
               "text": "call mum"}],
    "pending": [{"id": "p1", "line": "Delete 2 notes?", "action": "delete_notes",
                 "created": "2026-12-20T09:00:00Z"},
                {"id": "p2", "line": "Delete 0 notes?", "action": "delete_notes",
                 "created": "2026-12-20T09:30:00Z"}],
    "history": [{"at": "2026-12-20T08:00:00Z", "mode": "chat", "heard": "what time is it",
                 "reply": "It is 08:00.", "outcome": "finished"}]
               + [{"at": "2026-12-20T08:01:00Z", "mode": "dictate", "heard": "", "reply": "",
                   "outcome": "finished"}] * 2
               + [{"at": "2026-12-20T08:01:30Z", "mode": "chat", "heard": "",
                   "reply": "I didn't hear anything", "outcome": "finished"},
                  {"at": "2026-12-20T08:01:40Z", "mode": "chat", "heard": "", "reply": "",
                   "outcome": "the client left"}]
               + [{"at": "2026-12-20T08:02:00Z", "mode": "chat", "heard": "", "reply": "",
                   "outcome": "error: the local server is busy"},
                  {"at": "2026-12-20T08:03:00Z", "mode": "dictate", "heard": "buy milk and bread",
                   "reply": "", "outcome": "finished"},
                  {"at": "2026-12-20T22:00:00Z", "mode": "chat", "heard": "what day is it",
                   "reply": "Today is Monday, December 21, 2026.", "outcome": "finished"}],
}
ZONE = "TEST-02:30"  # 2:30 ahead of UTC, as POSIX writes it
PAGES_WINDOW = ("/connect", "/pending/page", "/history/page", "/notes/page")


def visible(body):
    """The page's text as shown before its scripts run, tags dropped."""
    body = re.sub(r"<(script|style)\b.*?</\1>", "", body, flags=re.S)
    return " ".join(unescape(re.sub(r"<[^>]+>", " ", body)).split())


class PagesTest(unittest.TestCase):
    """A server with notes, waiting actions and history from before it started."""

    def setUp(self):
        folder = tempfile.mkdtemp(prefix="tavrel-server-pages-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(f"{folder}/state.json", "w", encoding="utf-8") as f:
            json.dump(SEEDED, f)
        self.server = Server(folder, env={"TZ": ZONE})
        self.addCleanup(self.server.stop)
        self.token = self.server.sign_in()

    def get(self, path):
        return self.server.page(path, self.token)[2]

    # The page each form is posted from: the post carries that page's form token.
    FORM_PAGES = {"/notes/delete": "/notes/page", "/pending/answer": "/pending/page"}

    def post(self, path, form, token=None):
        form += "&form_token=" + form_token(self.get(self.FORM_PAGES[path]))
        status, headers, _ = self.server.request(
            "POST", path, {"Cookie": f"tavrel_session={token or self.token}"}, form)
        self.assertEqual(status, 303)
        return headers["Location"]

    def test_every_page_has_the_same_navigation_with_its_own_entry_marked(self):
        navs = {}
        for path in PAGES_WINDOW:
            with self.subTest(path):
                found = re.findall(r"<nav>.*?</nav>", self.get(path), re.S)
                self.assertEqual(len(found), 1)
                self.assertRegex(found[0], f'<a href="{re.escape(path)}" aria-current="page">')
                navs[path] = found[0].replace(' aria-current="page"', "")
        self.assertEqual(len(set(navs.values())), 1, navs)
        for path in PAGES_WINDOW:
            self.assertIn(f'href="{path}"', navs[path])

    def test_times_are_shown_in_the_users_time_zone_as_the_replies_tell_them(self):
        # The server's zone is 2:30 ahead of UTC; a stamp reads as that zone's time, in the
        # form the replies use, and stays machine-readable, with no script to rewrite it.
        for path, stamp, shown in (
                ("/notes/page", "2026-12-20T10:00:00Z", "Sunday, December 20, 2026, 12:30"),
                ("/history/page", "2026-12-20T08:00:00Z", "Sunday, December 20, 2026, 10:30"),
                ("/pending/page", "2026-12-20T09:00:00Z", "Sunday, December 20, 2026, 11:30"),
                ("/history/page", "2026-12-20T22:00:00Z", "Monday, December 21, 2026, 00:30")):
            with self.subTest(path=path, stamp=stamp):
                body = self.get(path)
                self.assertIn(f'<time datetime="{stamp}">{shown}</time>', body)
                self.assertNotIn("toLocaleString", body)
        reply = skills.answer("what time is it", "", 0, time.localtime(0)).reply
        self.assertRegex(reply, r"^It is \d\d:\d\d\.$")
        self.assertIn(reply[len("It is "):-1], clock.moment("1970-01-01T00:00:00Z"))

    def test_each_page_is_titled_by_its_tab(self):
        for path, tab in pages.NAV_LINKS:
            with self.subTest(path):
                for body in (self.get(path), self.server.request("GET", path)[2]):
                    self.assertIn(f"<title>Tavrel — {tab.lower()}</title>", body)

    def test_a_dictation_is_listed_with_what_was_heard_and_no_reply_line(self):
        shown = visible(self.get("/history/page"))
        self.assertIn("dictate · finished You: buy milk and bread", shown)
        self.assertNotIn("buy milk and bread Tavrel:", shown)
        # A turn of another mode without a reply still says so.
        self.assertIn("error: the local server is busy You: nothing heard Tavrel: no reply", shown)

    def test_turns_that_heard_nothing_are_counted_not_listed(self):
        shown = visible(self.get("/history/page"))
        self.assertEqual(shown.count("You: "), 4, shown)  # two commands, a dictation, an error
        self.assertIn("You: what time is it", shown)
        self.assertIn("error: the local server is busy", shown)
        self.assertIn("Not shown: 4 turns where nothing was heard.", shown)

    def test_an_answer_is_reported_and_then_what_waits_next(self):
        self.assertEqual(self.post("/pending/answer", "id=p1&answer=approve"),
                         "/pending/page?answered=1")
        body = self.get("/pending/page?answered=1")
        shown = visible(body)
        self.assertIn("Delete 2 notes? Deleted 2 notes.", shown)
        self.assertIn('name="id" value="p2"', body)  # the next one waits, with its buttons
        self.assertEqual(page_data(body), {"line": "Delete 0 notes?"})
        self.assertNotIn("Deleted 2 notes", visible(self.get("/pending/page?answered=1")))

        self.post("/pending/answer", "id=p2&answer=decline")
        shown = visible(self.get("/pending/page?answered=1"))
        self.assertIn("Delete 0 notes? Declined.", shown)
        self.assertIn("Nothing else waits for your answer.", shown)

    def test_counts_are_spelled_for_one_and_for_many(self):
        cases = [(["n1"], "deleted 1 note"), (["n1", "n2"], "deleted 2 notes"),
                 ([], "deleted 0 notes")]
        for kept, expected in cases:
            with self.subTest(expected):
                store = Store()
                for note_id in kept:
                    store.append_note(note_id, "text")
                self.assertEqual(skills.perform("delete_notes", store), expected)

    def test_a_note_is_deleted_from_the_notes_page(self):
        self.assertIn("buy bread", visible(self.get("/notes/page")))
        self.assertEqual(self.post("/notes/delete", "id=n1", token="someone-else"),
                         "/notes/page")
        self.assertIn("buy bread", visible(self.get("/notes/page")))

        self.assertEqual(self.post("/notes/delete", "id=n1"), "/notes/page?deleted=1")
        shown = visible(self.get("/notes/page?deleted=1"))
        self.assertIn("The note is deleted.", shown)
        self.assertNotIn("buy bread", shown)
        self.assertIn("call mum", shown)
        self.assertEqual(self.post("/notes/delete", "id=n1"), "/notes/page")  # gone already
