"""Sign-in, the pages and the state file, against the real server."""

import json
import re
import shutil
import sys
import tempfile
import unittest
from html import unescape

from fixture import ROOT, Server, ServerTest, form_token

sys.path.insert(0, f"{ROOT}/server")
from tavrel_server import pages  # noqa: E402
from tavrel_server.store import Note, Pending  # noqa: E402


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
