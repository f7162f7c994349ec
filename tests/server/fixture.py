"""A real tavrel-server on a free loopback port, spoken audio made with espeak-ng and sox, and a
websockets client that runs one turn."""

import asyncio
import contextlib
import http.client
import json
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import unittest

import websockets

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SERVER = os.path.join(ROOT, "server", "tavrel-server")
START_TIMEOUT = 30
TURN_TIMEOUT = 30
BYTES_PER_SECOND = 32000  # 16 kHz s16le
BLOCK = 3200  # 0.1 s of it, as a capture block


class Pages:
    """HTTP requests to a server on a loopback port."""

    def __init__(self, port):
        self.port = port

    def request(self, method, path, headers=None, body=None):
        """One HTTP request, redirects not followed; returns status, headers and text."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            headers = dict(headers or {})
            if body is not None:
                headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, response.headers, response.read().decode()
        finally:
            connection.close()

    def sign_in(self, origin=None):
        """Signs in as the sign-in page's form does, from the page's own origin unless told
        otherwise; returns the session token, or None when the server refused."""
        _, headers, body = self.request("GET", "/signin")
        browser = headers["Set-Cookie"].split(";")[0]
        status, headers, _ = self.request(
            "POST", "/signin", {"Cookie": browser,
                                "Origin": origin or f"http://127.0.0.1:{self.port}"},
            f"form_token={form_token(body)}")
        if status != 303:
            return None
        cookie = headers["Set-Cookie"].split(";")[0]
        return cookie.split("=", 1)[1]

    def page(self, path, token):
        return self.request("GET", path, {"Cookie": f"tavrel_session={token}"})


def form_token(body):
    """The form token of a page's first form."""
    return re.search(r'name="form_token" value="([^"]*)"', body).group(1)


class Server(Pages):
    """A server of its own, on a free port."""

    def __init__(self, state_dir, options=(), env=None, open_files=None):
        """`env`: variables to set for the server; `open_files`: its open-file limit."""
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
        self.process = subprocess.Popen(
            [SERVER, "--port", "0", "--state-dir", state_dir, *options], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True, env={**os.environ, **(env or {})},
            preexec_fn=limit if open_files else None)
        ready, _, _ = select.select([self.process.stdout], [], [], START_TIMEOUT)
        line = self.process.stdout.readline() if ready else ""
        if "listening on" not in line:
            self.stop()
            raise RuntimeError(f"the server did not start: {line!r}")
        super().__init__(int(line.rsplit(":", 1)[1]))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()
        finally:
            self.process.stdout.close()


class ServerTest(unittest.TestCase):
    """One server for the test class, signed in once."""

    @classmethod
    def setUpClass(cls):
        cls.state_dir = tempfile.mkdtemp(prefix="tavrel-server-test-")
        cls.server = Server(cls.state_dir)
        cls.token = cls.server.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.state_dir, ignore_errors=True)

    def turn(self, query, audio, end=True, context=None, token=None):
        return asyncio.run(asyncio.wait_for(
            run_turn(self.server.port, query, audio, end, context,
                     self.token if token is None else token), TURN_TIMEOUT))


_speech = {}


def spoken(text, silence=1.5, dither=True):
    """The text spoken by espeak-ng as 16 kHz mono s16le, with silence after it; without
    dither, its silences are exact zeros, as from a source that is silent to the bit. The same
    every time (sox -R): a clip that differed from run to run was heard differently now and then."""
    key = (text, silence, dither)
    if key not in _speech:
        with tempfile.TemporaryDirectory() as folder:
            wav = os.path.join(folder, "speech.wav")
            subprocess.run(["espeak-ng", "-w", wav, text], check=True, timeout=30)
            _speech[key] = subprocess.run(
                ["sox", "-R", *([] if dither else ["-D"]), wav, "-t", "raw", "-r", "16000",
                 "-c", "1", "-b", "16", "-e", "signed-integer", "-L", "-",
                 "pad", "0.3", str(silence)],
                check=True, capture_output=True, timeout=30).stdout
    return _speech[key]


def context(clipboard=""):
    return json.dumps({"type": "context", "clipboard": clipboard, "app": "", "title": "",
                       "field": "", "style": "", "gate": True}, separators=(",", ":"))


async def run_turn(port, query, audio, end, context_text, token):
    """Sends the context, the audio in capture-sized blocks and, if asked, the end message, as
    the program does; returns the selected subprotocol and every message of the answer, text
    ones decoded and binary ones as bytes."""
    uri = f"ws://127.0.0.1:{port}/loop?{query}"
    ws = await websockets.connect(uri, subprotocols=["tavrel", token])
    try:
        try:
            await ws.send(context_text or context())
            for i in range(0, len(audio), BLOCK):
                await ws.send(audio[i:i + BLOCK])
            if end:
                await ws.send('{"type":"end"}')
        except websockets.ConnectionClosed:
            pass  # the server has answered early: read what it said
        messages = []
        async for message in ws:
            messages.append(json.loads(message) if isinstance(message, str) else message)
            if isinstance(message, str) and messages[-1]["type"] in ("finished", "error"):
                break
        return ws.subprotocol, messages
    finally:
        # The server closes after its last message; either side may close first.
        with contextlib.suppress(websockets.ConnectionClosed):
            await ws.close()


def texts(messages, kind=None):
    return [m for m in messages if isinstance(m, dict) and (kind is None or m["type"] == kind)]


def heard(messages):
    return "".join(m["final"] for m in texts(messages, "transcript"))


def audio_of(messages):
    return [m for m in messages if isinstance(m, bytes)]


