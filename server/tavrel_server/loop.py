"""The turn stream at /loop: one WebSocket session per spoken turn.

The client offers the subprotocols "tavrel" and its session token; the server selects "tavrel"
only for a known token. It then reads the context, the audio (16 kHz mono s16le) and the end
message, recognises as it goes, answers by mode, and ends with finished or error."""

import asyncio
import contextlib
import json
import logging
from dataclasses import dataclass

from aiohttp import WSMsgType, web

from . import skills
from .dictation import Dictation
from .recognizer import COMMANDS, FREE_SPEECH
from .speech import SpeechError, speak
from .store import Turn, now_utc

SUBPROTOCOL = "tavrel"
BYTES_PER_SECOND = 32000  # 16 kHz s16le
MAX_AUDIO_BYTES = 300 * BYTES_PER_SECOND  # five minutes
SLOT_WAIT = 10  # seconds a turn waits for a recognition slot
AUDIO_LAG = 5  # seconds the audio may fall behind while the turn holds a slot
SILENCE = 8  # seconds of audio without a word after which the server ends the turn
NOTE_ID_LIMIT = 200

log = logging.getLogger("tavrel-server")


class TurnError(Exception):
    """Ends the turn with an error message to the client."""


class ClientGone(Exception):
    pass


@dataclass(frozen=True)
class Query:
    mode: str  # "chat", "dictate" or "note"
    endpoint: bool  # chat: the server detects the end of speech
    stream: bool  # dictate: type while hearing, not only each finished stretch
    note: str


def offered_token(request):
    """The session token offered as the second subprotocol after "tavrel", or None."""
    offered = [p.strip() for h in request.headers.getall("Sec-WebSocket-Protocol", [])
               for p in h.split(",")]
    if len(offered) != 2 or offered[0] != SUBPROTOCOL:
        return None
    return offered[1]


def parse_query(query):
    mode = query.get("mode", "")
    if mode not in ("chat", "dictate", "note"):
        raise TurnError(f'unknown mode "{mode}"')
    note = query.get("note", "")
    if mode == "note" and not 0 < len(note) <= NOTE_ID_LIMIT:
        raise TurnError("note mode needs a note id")
    return Query(mode, query.get("endpoint") == "1", query.get("stream") == "1", note)


async def handle(request):
    store, pool = request.app["store"], request.app["pool"]
    if not store.has_session(offered_token(request)):
        raise web.HTTPUnauthorized(text="unknown session; sign in first")
    ws = web.WebSocketResponse(protocols=(SUBPROTOCOL,), max_msg_size=4 * 1024 * 1024)
    await ws.prepare(request)
    turn = _Turn(ws, store, request.app["audio_lag"], request.app["silence"])
    try:
        query = parse_query(request.query)
        turn.mode = query.mode
        try:
            lease = await pool.acquire(request.app["slot_wait"])
        except RuntimeError as e:
            raise TurnError(f"speech recognition is not available: {e}") from None
        if lease is None:
            raise TurnError("the local server is busy")
        # The slot is for hearing: the answer, spoken to a client at its own pace, goes without.
        try:
            search = COMMANDS if query.mode == "chat" else FREE_SPEECH
            await turn.listen(query, lease, await lease.run(lease.recognizer, search))
        finally:
            pool.release(lease)
        await turn.answer(query)
        await turn.send({"type": "finished"})
    except TurnError as e:
        turn.outcome = f"error: {e}"
        await turn.send_last({"type": "error", "message": str(e)})
    except ClientGone:
        turn.outcome = "the client left"
    except asyncio.CancelledError:
        turn.outcome = "the client left"
        raise
    except Exception:
        log.exception("turn %s failed", turn.mode)
        turn.outcome = "error: the server failed"
        await turn.send_last({"type": "error", "message": "the server failed while answering"})
    finally:
        store.add_turn(Turn(now_utc(), turn.mode, turn.heard, turn.reply, turn.outcome))
        log.info("turn %s: heard %d chars, replied %d chars: %s", turn.mode, len(turn.heard),
                 len(turn.reply), turn.outcome)
        await ws.close()
    return ws


class _Inbox:
    """The client's messages, read as soon as they come: audio as bytes, text as its JSON
    object, and what ends the turn as the exception to raise. Audio counts towards the turn's
    pace only up to the wall clock at its arrival, so audio sent ahead buys no time."""

    def __init__(self, ws):
        self.queue = asyncio.Queue()
        self._clock = asyncio.get_running_loop().time
        self._started = self._clock()
        self._credit = 0.0  # seconds of audio, none ahead of the wall clock at its arrival
        self._audio_bytes = 0
        self._ended = False  # the end message has come: the client owes no more audio
        self._reading = asyncio.create_task(self._read(ws))

    def behind(self):
        """How many seconds the client's audio is behind the pace of speech."""
        return 0.0 if self._ended else self._clock() - self._started - self._credit

    def close(self):
        self._reading.cancel()

    async def _read(self, ws):
        # Up to the end message or what ends the turn; a client that has left or failed still
        # falls behind, so a backlog it sent ahead does not keep its slot.
        while not self._ended:
            taken = self._take(await ws.receive())
            self.queue.put_nowait(taken)
            if isinstance(taken, Exception):
                return

    def _take(self, message):
        if message.type == WSMsgType.BINARY:
            self._audio_bytes += len(message.data)
            if self._audio_bytes > MAX_AUDIO_BYTES:
                return TurnError("the turn is too long: five minutes of audio at most")
            self._credit = min(self._credit + len(message.data) / BYTES_PER_SECOND,
                               self._clock() - self._started)
            return message.data
        if message.type != WSMsgType.TEXT:
            return ClientGone()
        try:
            body = json.loads(message.data)
        except ValueError:
            return TurnError("the client sent a text message that is not JSON")
        body = body if isinstance(body, dict) else {}
        self._ended = body.get("type") == "end"
        return body


class _Turn:
    def __init__(self, ws, store, audio_lag, silence):
        self.ws, self.store = ws, store
        self.mode = "?"
        self.heard, self.reply, self.outcome = "", "", "finished"
        self.clipboard = ""
        self.silent = False  # nobody spoke: the server ended the turn
        self._audio_lag, self._silence = audio_lag, silence
        self._inbox = None

    async def send(self, message):
        await self._write(self.ws.send_str(json.dumps(message, ensure_ascii=False)))

    async def send_last(self, message):
        """Sends the message that ends the turn, if the client is still there to read it."""
        with contextlib.suppress(ClientGone):
            await self.send(message)

    async def _write(self, sending):
        if self.ws.closed:
            sending.close()
            raise ClientGone()
        try:
            await sending
        except ConnectionResetError:
            raise ClientGone() from None

    async def answer(self, query):
        if self.silent:
            self.outcome = "nobody spoke"
            await self._say(skills.NOTHING_HEARD)
        elif query.mode == "chat":
            await self._chat()
        elif query.mode == "note":
            await self._note(query.note)

    # --- listening --------------------------------------------------------------------------

    async def listen(self, query, lease, recognizer):
        self._inbox = _Inbox(self.ws)
        try:
            await self._hear(query, lease, recognizer)
        finally:
            self._inbox.close()

    async def _hear(self, query, lease, recognizer):
        self._lease, self._recognizer = lease, recognizer
        # Dictation and notes settle each stretch of speech; a chat command is one utterance.
        stretches = query.mode != "chat"
        dictation = Dictation() if query.mode == "dictate" else None
        interim = ""
        spoken, unheard = False, 0  # whether words were heard; else, the bytes heard so far
        while True:
            audio = await self._next_audio()
            if audio is None:
                break
            hypothesis, speech_ended = await self._lease.run(self._recognizer.feed, audio)
            spoken = spoken or bool(hypothesis)
            unheard += len(audio)
            if not spoken and unheard >= self._silence * BYTES_PER_SECOND:
                self.silent = True
                await self.send({"type": "endpoint"})
                break
            if hypothesis != interim:
                interim = hypothesis
                await self.send({"type": "transcript", "final": "", "interim": hypothesis})
                if dictation and query.stream:
                    await self._send_all(dictation.hear(hypothesis))
            if speech_ended and query.mode == "chat" and query.endpoint:
                await self.send({"type": "endpoint"})
                break
            if speech_ended and stretches:
                await self._settle(await self._lease.run(self._recognizer.end), dictation)
                interim = ""
        await self._settle(await self._lease.run(self._recognizer.end), dictation)

    async def _settle(self, final, dictation):
        piece = (" " if self.heard and final else "") + final
        self.heard += piece
        await self.send({"type": "transcript", "final": piece, "interim": ""})
        if dictation:
            await self._send_all(dictation.finish(final))

    async def _send_all(self, messages):
        for message in messages:
            await self.send(message)

    async def _next_audio(self):
        """The next audio block, or None at the end message; takes in the context on the way."""
        while True:
            message = await self._receive()
            if isinstance(message, bytes):
                return message
            if isinstance(message, Exception):
                raise message
            kind = message.get("type")
            if kind == "end":
                return None
            if kind != "context":
                raise TurnError(f"unexpected message from the client: {kind!r}")
            clipboard = message.get("clipboard", "")
            self.clipboard = clipboard if isinstance(clipboard, str) else ""

    async def _receive(self):
        # A client that holds a slot without sending audio at the pace of speech gives it up.
        # The time its audio waits for the recognition thread is not its fault: lag is counted
        # from when its audio arrived, never from when the turn got to it.
        inbox = self._inbox
        while True:
            lag = inbox.behind()
            if lag > self._audio_lag:
                raise TurnError("the audio stopped coming: the turn gave up its recognition slot")
            if not inbox.queue.empty():
                return inbox.queue.get_nowait()
            with contextlib.suppress(TimeoutError):
                return await asyncio.wait_for(inbox.queue.get(), self._audio_lag - lag)

    # --- answering --------------------------------------------------------------------------

    async def _chat(self):
        answer = skills.answer(self.heard, self.clipboard, len(self.store.notes()))
        await self.send({"type": "acting", "what": answer.acting})
        await self._say(answer.reply)
        if answer.confirm:
            self.store.add_pending(answer.confirm, answer.action)
            await self.send({"type": "needs", "text": answer.confirm})
            self.outcome = "waiting for approval"

    async def _note(self, note_id):
        if not self.heard:
            await self._say("I heard nothing to note.")
            return
        await self.send({"type": "acting", "what": "Saving the note"})
        self.store.append_note(note_id, self.heard)
        await self._say("Noted.")

    async def _say(self, text):
        self.reply += text
        await self.send({"type": "reply", "text": text})
        try:
            async for chunk in speak(text):
                await self._write(self.ws.send_bytes(chunk))
        except SpeechError as e:
            raise TurnError(str(e)) from None
