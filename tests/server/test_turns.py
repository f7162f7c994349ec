"""Turns over /loop against the real server, spoken by espeak-ng."""

import asyncio
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import uuid

import websockets

from fixture import (BLOCK, BYTES_PER_SECOND, TURN_TIMEOUT, Server, ServerTest, audio_of, context,
                     form_token, heard, spoken, texts)


def synthesized_seconds(text):
    """How long espeak-ng speaks the text, measured on its own output."""
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "reply.wav")
        subprocess.run(["espeak-ng", "-w", wav], input=text.encode(), check=True, timeout=30)
        return float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True,
                                    check=True, timeout=30).stdout)


def typed(messages):
    """Applies insert and replace messages as the program's typing does; a replace whose from
    is not the end of the typed text is a fault."""
    text = ""
    for m in texts(messages):
        if m["type"] == "insert":
            text += m["text"]
        elif m["type"] == "replace":
            assert text.endswith(m["from"]), (text, m)
            text = text[:len(text) - len(m["from"])] + m["to"]
    return text


def keystrokes(messages):
    """Keys that reach the user's window: each character inserted, and each one a replace
    erases and types, the common start included."""
    return sum(len(m["text"]) if m["type"] == "insert" else len(m["from"]) + len(m["to"])
               for m in texts(messages) if m["type"] in ("insert", "replace"))


class UpgradeTest(ServerTest):
    def test_the_token_decides_the_upgrade(self):
        self.assertEqual(asyncio.run(self._upgrade(subprotocols=["tavrel", self.token])),
                         "tavrel")
        refused = [
            ("an unknown token", "tavrel, not-a-session"),
            ("an empty token", "tavrel, "),
            ("no token", "tavrel"),
            ("tavrel not offered", f"chat, {self.token}"),
            ("a third offer", f"tavrel, {self.token}, more"),
        ]
        for name, header in refused:
            with self.subTest(name):
                outcome = asyncio.run(self._upgrade(
                    extra_headers={"Sec-WebSocket-Protocol": header}))
                self.assertEqual(outcome, 401)

    async def _upgrade(self, **options):
        uri = f"ws://127.0.0.1:{self.server.port}/loop?mode=chat"
        try:
            async with websockets.connect(uri, **options) as ws:
                return ws.subprotocol
        except websockets.InvalidStatusCode as e:
            return e.status_code


class ChatTest(ServerTest):
    def test_what_time_is_it_is_heard_answered_and_spoken(self):
        protocol, messages = self.turn("mode=chat", spoken("what time is it"))
        self.assertEqual(protocol, "tavrel")
        self.assertEqual(heard(messages), "what time is it")
        self.assertTrue(any(m["interim"] for m in texts(messages, "transcript")),
                        "no interim transcript while the audio came in")
        reply = "".join(m["text"] for m in texts(messages, "reply"))
        self.assertRegex(reply, r"^It is \d\d:\d\d\.$")
        self.assertTrue(texts(messages, "acting"))
        self.assertEqual(messages[-1], {"type": "finished"})

        chunks = audio_of(messages)
        self.assertGreater(len(chunks), 1, "the reply should come in several chunks")
        self.assertLess(messages.index(texts(messages, "reply")[0]), messages.index(chunks[0]))
        self.assertTrue(all(len(c) % 2 == 0 for c in chunks))
        # 24 kHz 16-bit mono: the byte count matches the synthesizer's own duration.
        seconds = sum(len(c) for c in chunks) / (24000 * 2)
        self.assertAlmostEqual(seconds, synthesized_seconds(reply), delta=0.05)

    def test_the_server_hears_the_end_of_speech_itself(self):
        _, messages = self.turn("mode=chat&endpoint=1", spoken("what is the date"), end=False)
        kinds = [m["type"] for m in texts(messages)]
        self.assertIn("endpoint", kinds)
        self.assertEqual(heard(messages), "what is the date")
        self.assertLess(kinds.index("endpoint"), kinds.index("reply"))
        self.assertRegex(texts(messages, "reply")[0]["text"], r"^Today is \w+day, ")
        self.assertEqual(kinds[-1], "finished")

    def test_no_endpoint_unless_asked(self):
        _, messages = self.turn("mode=chat", spoken("what time is it"))
        self.assertNotIn("endpoint", [m["type"] for m in texts(messages)])

    def test_skills(self):
        cases = [
            ("say hello world", "", "Hello world."),
            ("read the selection", "  The  meeting\nis at noon ",
             "The selection says: The meeting is at noon"),
            ("read the selection", "", "Nothing is selected."),
        ]
        for phrase, clipboard, expected in cases:
            with self.subTest(phrase=phrase, clipboard=clipboard):
                _, messages = self.turn("mode=chat", spoken(phrase), context=context(clipboard))
                self.assertEqual(heard(messages), phrase)
                self.assertEqual(texts(messages, "reply")[0]["text"], expected)

    def test_a_silent_turn_still_gets_an_answer(self):
        _, messages = self.turn("mode=chat&endpoint=1", b"\0" * 32000)
        self.assertEqual(heard(messages), "")
        self.assertEqual(texts(messages, "reply")[0]["text"], "I didn't hear anything")
        self.assertEqual(messages[-1], {"type": "finished"})


class DictationTest(ServerTest):
    def test_guesses_are_not_typed_and_erased(self):
        # The recogniser's guesses along the way ("look we get our" for "the quick") cost keys
        # in the user's document; what is typed stays close to the final text. (A final text
        # that rewrites words that held all along, as "hello world this is a test" gets here,
        # cannot be helped.)
        for phrase in ("the quick brown fox", "please send the report to my manager tomorrow",
                       "thank you very much", "we need more coffee in the kitchen",
                       "the quick brown fox. the quick brown fox"):
            with self.subTest(phrase):
                audio = b"".join(spoken(stretch) for stretch in phrase.split(". "))
                _, messages = self.turn("mode=dictate&stream=1", audio)
                final = heard(messages)
                self.assertTrue(final)
                self.assertEqual(typed(messages), final)
                self.assertLessEqual(keystrokes(messages), 1.5 * len(final),
                                     texts(messages, "insert") + texts(messages, "replace"))

    def test_dictation_types_the_spoken_words(self):
        _, messages = self.turn("mode=dictate&stream=1", spoken("the quick brown fox"))
        self.assertTrue(texts(messages, "insert"))
        self.assertEqual(typed(messages), "the quick brown fox")
        self.assertFalse(texts(messages, "reply"))
        self.assertFalse(audio_of(messages))
        self.assertEqual(messages[-1], {"type": "finished"})

    def test_speech_after_silence_to_the_bit_is_heard(self):
        # An idle source gives exact zeros, for longer than the detector takes to settle; the
        # words after them come through unchanged, and the end of speech is found after them.
        silence = bytes(2 * 16000 * 2)
        for query, phrase in (("mode=dictate&stream=1", "the quick brown fox"),
                              ("mode=chat&endpoint=1", "what time is it")):
            with self.subTest(query=query):
                _, messages = self.turn(query, silence + spoken(phrase, dither=False),
                                        end="dictate" in query)
                self.assertEqual(heard(messages), phrase)
                self.assertEqual(messages[-1], {"type": "finished"})

    def test_without_stream_each_stretch_is_typed_once_finished(self):
        _, messages = self.turn("mode=dictate", spoken("the quick brown fox"))
        self.assertEqual(texts(messages, "insert"),
                         [{"type": "insert", "text": "the quick brown fox"}])
        self.assertFalse(texts(messages, "replace"))

    def test_stretches_of_speech_are_typed_one_after_the_other(self):
        audio = spoken("the quick brown fox") * 2
        _, messages = self.turn("mode=dictate&stream=1", audio)
        self.assertEqual(typed(messages), "the quick brown fox the quick brown fox")
        self.assertEqual(heard(messages), "the quick brown fox the quick brown fox")


class NoteTest(ServerTest):
    def test_note_mode_keeps_the_transcript_in_the_note(self):
        note = str(uuid.uuid4())
        for _ in range(2):
            _, messages = self.turn(f"mode=note&note={note}", spoken("the quick brown fox"))
            self.assertEqual(texts(messages, "reply")[0]["text"], "Noted.")
            self.assertEqual(messages[-1], {"type": "finished"})
        _, _, body = self.server.page("/notes/page", self.token)
        self.assertIn("the quick brown fox the quick brown fox", body)


class ConfirmFirstTest(ServerTest):
    def pending(self, token):
        return self.server.request("GET", "/pending", {"Authorization": f"Bearer {token}"})

    def answer(self, choice):
        _, _, body = self.server.page("/pending/page", self.token)
        waiting = re.search(r'name="id" value="([0-9a-f]+)"', body).group(1)
        status, headers, _ = self.server.request(
            "POST", "/pending/answer", {"Cookie": f"tavrel_session={self.token}"},
            f"id={waiting}&answer={choice}&form_token={form_token(body)}")
        self.assertEqual((status, headers["Location"]), (303, "/pending/page?answered=1"))

    def test_deleting_notes_waits_for_approval_on_the_pending_page(self):
        self.assertEqual(self.pending(self.token)[0], 404)
        self.turn(f"mode=note&note={uuid.uuid4()}", spoken("the quick brown fox"))

        for choice, notes_left in (("decline", True), ("approve", False)):
            with self.subTest(choice):
                _, messages = self.turn("mode=chat", spoken("delete my notes"))
                kinds = [m["type"] for m in texts(messages)]
                self.assertEqual(texts(messages, "needs"),
                                 [{"type": "needs", "text": "Delete 1 note?"}])
                self.assertLess(kinds.index("reply"), kinds.index("needs"))
                self.assertEqual(kinds[-1], "finished")

                status, _, body = self.pending(self.token)
                self.assertEqual((status, body), (200, '{"line": "Delete 1 note?"}'))
                self.assertEqual(self.pending("someone-else")[0], 401)
                self.assertIn("Delete 1 note?", self.server.page("/pending/page", self.token)[2])

                self.answer(choice)
                self.assertEqual(self.pending(self.token)[0], 404)
                _, _, after = self.server.page("/pending/page?answered=1", self.token)
                self.assertIn("gate_resolved", after)
                self.assertIn('{"line": null}', after)
                notes = self.server.page("/notes/page", self.token)[2]
                self.assertEqual("the quick brown fox" in notes, notes_left)

        history = self.server.page("/history/page", self.token)[2]
        self.assertIn("declined", history)
        self.assertIn("deleted 1 note<", history)

    def test_without_notes_nothing_waits(self):
        self.server.request("POST", "/pending/answer", body="")  # no session: nothing happens
        _, messages = self.turn("mode=chat", spoken("clear my notes"))
        self.assertFalse(texts(messages, "needs"))


class HistoryTest(ServerTest):
    def test_every_turn_is_listed_with_its_text_escaped(self):
        self.turn("mode=chat", spoken("what time is it"))
        self.turn("mode=chat", spoken("read the selection"),
                  context=context('<script>alert("x")</script>'))
        self.turn("mode=chat&bad", b"", context="not json")
        _, _, body = self.server.page("/history/page", self.token)
        self.assertIn("You: what time is it", body)
        self.assertIn("You: read the selection", body)
        self.assertIn("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;", body)
        self.assertNotIn("<script>alert", body)
        self.assertIn("error: the client sent a text message that is not JSON", body)


class ErrorTest(ServerTest):
    def test_bad_turns_end_with_a_clear_error(self):
        cases = [
            ("mode=sing", None, 'unknown mode "sing"'),
            ("mode=note", None, "note mode needs a note id"),
            ("mode=chat", "not json", "the client sent a text message that is not JSON"),
            ("mode=chat", '{"type":"pause"}', "unexpected message from the client: 'pause'"),
        ]
        for query, first, expected in cases:
            with self.subTest(query=query, first=first):
                _, messages = self.turn(query, b"", context=first)
                self.assertEqual(messages[-1], {"type": "error", "message": expected})

    def test_a_client_that_leaves_does_not_stop_the_server(self):
        async def leave():
            uri = f"ws://127.0.0.1:{self.server.port}/loop?mode=chat"
            async with websockets.connect(uri, subprotocols=["tavrel", self.token]) as ws:
                await ws.send(spoken("what time is it")[:16000])
        asyncio.run(asyncio.wait_for(leave(), 10))
        _, messages = self.turn("mode=chat", spoken("what time is it"))
        self.assertEqual(heard(messages), "what time is it")


class SilentTurnTest(unittest.TestCase):
    """A press and then no word: the server ends the turn after --silence seconds of audio
    (scaled down to 2 from 8), while the client goes on streaming at the pace of speech."""

    SILENCE = 2
    LIMIT = 10  # seconds of audio the client would send if the server never ended the turn

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tavrel-server-silence-")
        cls.server = Server(cls.folder, ["--silence", str(cls.SILENCE)])
        cls.token = cls.server.sign_in()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    async def streamed_turn(self, query, audio):
        """Streams the audio in capture blocks at its own pace and stops at the endpoint, as
        the program does; returns the answer and the seconds of audio sent."""
        uri = f"ws://127.0.0.1:{self.server.port}/loop?{query}"
        async with websockets.connect(uri, subprotocols=["tavrel", self.token]) as ws:
            await ws.send(context())
            endpoint = asyncio.Event()
            sent = 0

            async def stream():
                nonlocal sent
                for i in range(0, len(audio), BLOCK):
                    if endpoint.is_set():
                        return
                    await ws.send(audio[i:i + BLOCK])
                    sent += len(audio[i:i + BLOCK])
                    await asyncio.sleep(BLOCK / BYTES_PER_SECOND)

            streaming = asyncio.create_task(stream())
            messages = []
            async for message in ws:
                messages.append(json.loads(message) if isinstance(message, str) else message)
                if isinstance(message, str):
                    kind = messages[-1]["type"]
                    if kind == "endpoint":
                        endpoint.set()
                    if kind in ("finished", "error"):
                        break
            streaming.cancel()
            return messages, sent / BYTES_PER_SECOND

    def turn(self, query, audio):
        return asyncio.run(asyncio.wait_for(self.streamed_turn(query, audio), TURN_TIMEOUT))

    def test_a_turn_without_a_word_ends_with_i_didnt_hear_anything(self):
        silence = bytes(self.LIMIT * BYTES_PER_SECOND)
        for query in ("mode=chat&endpoint=1", "mode=chat", "mode=dictate&stream=1",
                      f"mode=note&note={uuid.uuid4()}"):
            with self.subTest(query):
                messages, sent = self.turn(query, silence)
                kinds = [m["type"] for m in texts(messages)]
                self.assertIn("endpoint", kinds)
                self.assertEqual(texts(messages, "reply"),
                                 [{"type": "reply", "text": "I didn't hear anything"}])
                self.assertLess(kinds.index("endpoint"), kinds.index("reply"))
                self.assertTrue(audio_of(messages), "the answer is spoken")
                self.assertEqual(messages[-1], {"type": "finished"})
                self.assertEqual(heard(messages), "")
                self.assertFalse(texts(messages, "insert"))
                self.assertLess(sent, self.LIMIT - 1, "the server let the microphone run on")
        # Nobody spoke: nothing to list, only counted.
        _, _, body = self.server.page("/history/page", self.token)
        self.assertIn("Not shown: 4 turns where nothing was heard.", body)

    def test_words_after_a_pause_shorter_than_the_limit_are_heard(self):
        audio = bytes(BYTES_PER_SECOND) + spoken("what time is it")
        messages, _ = self.turn("mode=chat&endpoint=1", audio)
        self.assertEqual(heard(messages), "what time is it")
        self.assertRegex(texts(messages, "reply")[0]["text"], r"^It is \d\d:\d\d\.$")
