"""Other programs and pages on the same desktop against the real server: forged form posts,
sessions that pile up or linger, and clients that sit on the recognition slots."""

import asyncio
import contextlib
import hashlib
import http.client
import json
import resource
import shutil
import socket
import tempfile
import time
import unittest

import websockets

from fixture import (BLOCK, TURN_TIMEOUT, Server, ServerTest, context, form_token, heard,
                     run_turn, spoken, texts)

FOREIGN = "http://127.0.0.1:9"  # another port of the same host: the same site, not the origin


def sessions_in(folder):
    with open(f"{folder}/state.json", encoding="utf-8") as f:
        return json.load(f)["sessions"]


class FramingHeadersTest(ServerTest):
    def test_no_answer_of_the_server_may_be_framed(self):
        for method, path in (("GET", "/pending/page"), ("GET", "/signin"), ("GET", "/"),
                             ("GET", "/no/such/page"), ("POST", "/signin")):
            with self.subTest(f"{method} {path}"):
                _, headers, _ = self.server.request(method, path, body="")
                self.assertEqual(headers["X-Frame-Options"], "DENY")
                self.assertEqual(headers["Content-Security-Policy"], "frame-ancestors 'none'")


class FormPostTest(ServerTest):
    def test_posts_from_elsewhere_make_no_session(self):
        before = len(sessions_in(self.state_dir))
        for _ in range(1000):
            self.assertIsNone(self.server.sign_in(origin=FOREIGN))
        self.assertEqual(len(sessions_in(self.state_dir)), before)

    def test_a_change_needs_the_own_origin_and_the_form_token(self):
        own = f"http://127.0.0.1:{self.server.port}"
        session = {"Cookie": f"tavrel_session={self.token}"}
        _, _, page = self.server.page("/connect", self.token)
        _, headers, signin = self.server.request("GET", "/signin")
        browser = {"Cookie": headers["Set-Cookie"].split(";")[0]}
        _, headers, _ = self.server.request("GET", "/signin")
        other_browser = {"Cookie": headers["Set-Cookie"].split(";")[0]}
        cases = [
            # (case, path, headers, form, expected status)
            ("own origin", "/signin", {**browser, "Origin": own}, form_token(signin), 303),
            ("own referer", "/signin", {**browser, "Referer": f"{own}/signin"},
             form_token(signin), 303),
            ("a program, no browser", "/signin", browser, form_token(signin), 303),
            ("foreign origin", "/signin", {**browser, "Origin": FOREIGN}, form_token(signin),
             403),
            ("opaque origin", "/signin", {**browser, "Origin": "null"}, form_token(signin), 403),
            ("foreign referer", "/signin", {**browser, "Referer": f"{FOREIGN}/x"},
             form_token(signin), 403),
            ("localhost is another origin", "/signin",
             {**browser, "Origin": f"http://localhost:{self.server.port}"}, form_token(signin),
             403),
            ("no form token", "/signin", {**browser, "Origin": own}, "", 403),
            ("no sign-in cookie", "/signin", {"Origin": own}, form_token(signin), 403),
            ("another browser's token", "/signin", {**other_browser, "Origin": own},
             form_token(signin), 403),
            ("the session's token at sign-in", "/signin", {**browser, "Origin": own},
             form_token(page), 403),
            ("sign-out, foreign origin", "/signout", {**session, "Origin": FOREIGN},
             form_token(page), 403),
            ("sign-out, sign-in's token", "/signout", {**session, "Origin": own},
             form_token(signin), 403),
            ("answer, foreign origin", "/pending/answer", {**session, "Origin": FOREIGN},
             form_token(page), 403),
            ("answer, no form token", "/pending/answer", {**session, "Origin": own}, "", 403),
            ("answer, own origin", "/pending/answer", {**session, "Origin": own},
             form_token(page), 303),
        ]
        for case, path, headers, token, expected in cases:
            with self.subTest(case):
                status, _, _ = self.server.request("POST", path, headers,
                                                   f"id=none&answer=approve&form_token={token}")
                self.assertEqual(status, expected)
        # The session outlived every refused sign-out.
        self.assertEqual(self.server.request(
            "GET", "/pending", {"Authorization": f"Bearer {self.token}"})[0], 404)


class SessionLifeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tavrel-server-sessions-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, sessions=None):
        if sessions is not None:
            with open(f"{self.folder}/state.json", "w", encoding="utf-8") as f:
                json.dump({"sessions": sessions}, f)
        server = Server(self.folder)
        self.addCleanup(server.stop)
        return server

    def test_a_session_unused_for_30_days_is_gone(self):
        def used(days_ago):
            return {"created": "2026-01-01T00:00:00Z", "used": int(time.time()) - days_ago * 86400}
        tokens = {"stale": 31, "recent": 29}
        server = self.start({hashlib.sha256(t.encode()).hexdigest(): used(d)
                             for t, d in tokens.items()})
        for token, expected in (("stale", 401), ("recent", 404)):
            with self.subTest(token):
                status, _, _ = server.request("GET", "/pending",
                                              {"Authorization": f"Bearer {token}"})
                self.assertEqual(status, expected)
        self.assertEqual(len(sessions_in(self.folder)), 1)

    def test_the_number_of_sessions_is_bounded_and_the_oldest_goes(self):
        server = self.start()
        tokens = [server.sign_in() for _ in range(101)]
        self.assertEqual(len(sessions_in(self.folder)), 100)
        for token, expected in ((tokens[0], 401), (tokens[1], 404), (tokens[-1], 404)):
            status, _, _ = server.request("GET", "/pending", {"Authorization": f"Bearer {token}"})
            self.assertEqual(status, expected)


class RecognitionSlotTest(unittest.TestCase):
    """Four clients take the four slots; scaled down: a slot is given up after 1 s without
    audio, and a turn waits 3 s for one."""

    HOLDERS = 4

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrel-server-slots-")
        cls.server = Server(cls.folder, ["--audio-lag", "1", "--slot-wait", "3"])
        cls.token = cls.server.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    async def connect(self):
        ws = await websockets.connect(f"ws://127.0.0.1:{self.server.port}/loop?mode=dictate",
                                      subprotocols=["tavrel", self.token])
        await ws.send(context())
        return ws

    async def last_message(self, ws):
        async for message in ws:
            if isinstance(message, str) and json.loads(message)["type"] in ("finished", "error"):
                return json.loads(message)
        return None

    async def fifth_turn(self, holders):
        """Runs a fifth turn while the holders do their part; returns its messages and the
        holders' last ones."""
        clients = [await self.connect() for _ in range(self.HOLDERS)]
        try:
            holding = [asyncio.create_task(holders(ws)) for ws in clients]
            await asyncio.sleep(0.5)  # the holders have their slots
            _, messages = await run_turn(self.server.port, "mode=chat", spoken("what time is it"),
                                         True, None, self.token)
            return messages, await asyncio.gather(*holding)
        finally:
            for ws in clients:
                await ws.close()

    def run_fifth(self, holders):
        return asyncio.run(asyncio.wait_for(self.fifth_turn(holders), TURN_TIMEOUT))

    def test_clients_that_hold_a_slot_without_audio_lose_it(self):
        async def trickle(ws):
            async def send():
                # Two bytes every 20 s, scaled down with the server's limits.
                while True:
                    await ws.send(b"\0\0")
                    await asyncio.sleep(4)
            sending = asyncio.create_task(send())
            try:
                return await self.last_message(ws)
            finally:
                sending.cancel()

        messages, holders = self.run_fifth(trickle)
        self.assertEqual(heard(messages), "what time is it")
        self.assertEqual(messages[-1], {"type": "finished"})
        self.assertEqual(holders, [{"type": "error", "message": "the audio stopped coming: the "
                                    "turn gave up its recognition slot"}] * self.HOLDERS)

    def test_clients_that_send_ahead_and_fall_silent_lose_their_slots(self):
        # Each sends 30 s of speech at once, then nothing: audio ahead of the clock buys no
        # time, so the slots free after the audio lag, not after the 30 s nor their recognition.
        ahead = (spoken("the quick brown fox") * 20)[:30 * 32000]

        async def send_ahead(ws):
            for i in range(0, len(ahead), BLOCK):
                await ws.send(ahead[i:i + BLOCK])
            return await self.last_message(ws)

        messages, holders = self.run_fifth(send_ahead)
        self.assertEqual(heard(messages), "what time is it")
        self.assertEqual(messages[-1], {"type": "finished"})
        self.assertEqual(holders, [{"type": "error", "message": "the audio stopped coming: the "
                                    "turn gave up its recognition slot"}] * self.HOLDERS)

    def test_a_turn_that_finds_no_free_slot_ends_as_busy(self):
        async def speak_on(ws):
            # Silence at the pace of speech, for longer than the fifth turn waits.
            for _ in range(60):
                await ws.send(bytes(BLOCK))
                await asyncio.sleep(BLOCK / 32000)
            await ws.send('{"type":"end"}')
            return await self.last_message(ws)

        messages, holders = self.run_fifth(speak_on)
        self.assertEqual(texts(messages)[-1],
                         {"type": "error", "message": "the local server is busy"})
        self.assertEqual(holders, [{"type": "finished"}] * self.HOLDERS)


class SlowClientTest(unittest.TestCase):
    """Local processes that hold connections open: heads and bodies sent a byte at a time, and
    more unfinished requests than the server has files, with the usual limit of 1024."""

    FLOOD = 1100
    DEADLINE = 5  # seconds the server gives a request's head or a form's body

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrel-server-slow-")
        cls.server = Server(cls.folder, open_files=1024)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def open(self, start):
        client = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        self.addCleanup(client.close)
        client.sendall(start)
        return client

    def answered_within_a_second(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=1)
        try:
            connection.request("GET", "/connect")
            return connection.getresponse().status
        finally:
            connection.close()

    def trickle_until_closed(self, client):
        """Sends a byte a second until the server closes; returns what it answered and after
        how many bytes, or None when it kept the connection past twice the deadline."""
        for sent in range(2 * self.DEADLINE):
            try:
                client.sendall(b"x")
                client.settimeout(1)
                answer = client.recv(4096)
                return answer, sent
            except TimeoutError:
                continue
            except (ConnectionResetError, BrokenPipeError):
                return b"", sent
        return None

    def test_a_head_sent_a_byte_at_a_time_is_cut_off(self):
        client = self.open(b"GET /connect HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
        outcome = self.trickle_until_closed(client)
        self.assertIsNotNone(outcome, "the server kept a head sent a byte a second")
        self.assertEqual(outcome[0], b"")

    def test_a_form_body_sent_a_byte_at_a_time_is_cut_off(self):
        client = self.open(b"POST /signin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                           b"Content-Type: application/x-www-form-urlencoded\r\n"
                           b"Content-Length: 1000\r\n\r\nform_token=" % self.server.port)
        outcome = self.trickle_until_closed(client)
        self.assertIsNotNone(outcome, "the server kept a body sent a byte a second")
        self.assertTrue(outcome[0].startswith(b"HTTP/1.1 408 "), outcome[0])

    def test_a_flood_of_unfinished_requests_does_not_stop_the_answers(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        wanted = self.FLOOD + 100
        if hard < wanted:
            self.skipTest(f"this test needs {wanted} open files; the limit is {hard}")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        flood = []
        with contextlib.ExitStack() as held:
            for _ in range(self.FLOOD):
                client = held.enter_context(
                    socket.create_connection(("127.0.0.1", self.server.port), timeout=5))
                with contextlib.suppress(OSError):  # the server may have closed it already
                    client.sendall(b"GET /connect HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                flood.append(client)
            # Well within the deadline, the unfinished requests all still open on this side.
            for _ in range(5):
                self.assertEqual(self.answered_within_a_second(), 200)
        self.assertEqual(self.answered_within_a_second(), 200)
