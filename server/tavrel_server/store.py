"""Sessions, history, notes and pending actions, kept in memory and, when a directory is given,
in one small JSON file there (written whole and renamed, so a crash never leaves half a file)."""

import asyncio
import calendar
import hashlib
import json
import logging
import os
import secrets
import time
import uuid
from concurrent.futures import ThreadPoolExecutor
from dataclasses import asdict, dataclass, field

HISTORY_LIMIT = 500
SESSION_LIMIT = 100  # past it, the session used longest ago goes
SESSION_IDLE = 30 * 24 * 3600  # seconds unused after which a session is gone
SESSION_TOUCH = 3600  # a session's last use is written at most this often


def _digest(token):
    # Only a digest is kept: a stolen state file signs nobody in.
    return hashlib.sha256(token.encode()).hexdigest()


def _loaded_session(raw):
    if isinstance(raw, str):  # an older file kept only the creation time
        return _Session(raw, calendar.timegm(time.strptime(raw, "%Y-%m-%dT%H:%M:%SZ")))
    return _Session(str(raw["created"]), int(raw["used"]))


log = logging.getLogger("tavrel-server")


def _write(path, text):
    temporary = path + ".tmp"
    try:
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    except OSError as e:
        log.error("cannot save the state in %s: %s", path, e.strerror)


def now_utc():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


@dataclass
class Turn:
    at: str
    mode: str
    heard: str
    reply: str
    outcome: str


@dataclass
class Note:
    id: str
    created: str
    updated: str
    text: str


@dataclass
class Pending:
    id: str
    line: str
    action: str
    created: str


@dataclass
class _Session:
    created: str
    used: int  # seconds since the epoch


@dataclass
class _Data:
    sessions: dict = field(default_factory=dict)  # token digest -> _Session
    history: list = field(default_factory=list)
    notes: list = field(default_factory=list)
    pending: list = field(default_factory=list)


class Store:
    """Used from the event loop's thread only (pages and turns alike; recognition threads never
    see it). The state file is written on a thread of its own, one snapshot after another, so
    the loop never waits for the disk."""

    def __init__(self, directory=None):
        self._path = os.path.join(directory, "state.json") if directory else None
        self._data = _Data()
        self._writer = None  # the thread that writes the file, in the order of the changes
        self._written = None  # the last snapshot's write, done or not
        if self._path:
            os.makedirs(directory, mode=0o700, exist_ok=True)
            self._load()
            self._writer = ThreadPoolExecutor(max_workers=1, thread_name_prefix="state")

    def _load(self):
        try:
            with open(self._path, encoding="utf-8") as f:
                raw = json.load(f)
        except FileNotFoundError:
            return
        self._data = _Data(
            sessions={d: _loaded_session(s) for d, s in raw.get("sessions", {}).items()},
            history=[Turn(**t) for t in raw.get("history", [])],
            notes=[Note(**n) for n in raw.get("notes", [])],
            pending=[Pending(**p) for p in raw.get("pending", [])],
        )

    def _save(self):
        if not self._path:
            return
        # The snapshot is taken here, so a later change never reaches an earlier write.
        text = json.dumps({
            "sessions": {d: asdict(s) for d, s in self._data.sessions.items()},
            "history": [asdict(t) for t in self._data.history],
            "notes": [asdict(n) for n in self._data.notes],
            "pending": [asdict(p) for p in self._data.pending],
        }, ensure_ascii=False)
        self._written = self._writer.submit(_write, self._path, text)

    async def saved(self):
        """Returns once every change so far is in the file."""
        if self._written is not None:
            await asyncio.wrap_future(self._written)

    async def close(self):
        """Waits for the last write and ends the writing thread."""
        await self.saved()
        if self._writer is not None:
            self._writer.shutdown()

    # --- sessions ---------------------------------------------------------------------------

    def create_session(self):
        token = secrets.token_urlsafe(32)
        sessions = self._data.sessions
        self._drop_stale(time.time())
        sessions[_digest(token)] = _Session(now_utc(), int(time.time()))
        while len(sessions) > SESSION_LIMIT:
            del sessions[min(sessions, key=lambda d: sessions[d].used)]
        self._save()
        return token

    def has_session(self, token):
        """Whether the token names a live session; counts as a use of it."""
        if not token:
            return False
        now = time.time()
        session = self._data.sessions.get(_digest(token))
        if session is None:
            return False
        if now - session.used > SESSION_IDLE:
            self._drop_stale(now)
            self._save()
            return False
        if now - session.used > SESSION_TOUCH:
            session.used = int(now)
            self._save()
        return True

    def _drop_stale(self, now):
        for digest in [d for d, s in self._data.sessions.items() if now - s.used > SESSION_IDLE]:
            del self._data.sessions[digest]

    def end_session(self, token):
        if self._data.sessions.pop(_digest(token or ""), None) is not None:
            self._save()

    # --- history and notes ------------------------------------------------------------------

    def add_turn(self, turn):
        self._data.history.append(turn)
        del self._data.history[:-HISTORY_LIMIT]
        self._save()

    def history(self):
        return list(self._data.history)

    def append_note(self, note_id, text):
        """Adds the text to the note with this id, starting the note when it is new."""
        stamp = now_utc()
        for note in self._data.notes:
            if note.id == note_id:
                note.text = f"{note.text} {text}" if note.text else text
                note.updated = stamp
                break
        else:
            self._data.notes.append(Note(note_id, stamp, stamp, text))
        self._save()

    def notes(self):
        return [Note(**asdict(n)) for n in self._data.notes]

    def delete_note(self, note_id):
        """Deletes the note with this id; False when there is none."""
        kept = [n for n in self._data.notes if n.id != note_id]
        if len(kept) == len(self._data.notes):
            return False
        self._data.notes = kept
        self._save()
        return True

    def delete_notes(self):
        count = len(self._data.notes)
        self._data.notes.clear()
        self._save()
        return count

    # --- pending actions --------------------------------------------------------------------

    def add_pending(self, line, action):
        pending = Pending(uuid.uuid4().hex, line, action, now_utc())
        self._data.pending.append(pending)
        self._save()
        return pending

    def pending(self):
        return list(self._data.pending)

    def first_pending(self):
        return self._data.pending[0] if self._data.pending else None

    def take_pending(self, pending_id):
        """Removes and returns the waiting action with this id, or None when it is gone."""
        for i, pending in enumerate(self._data.pending):
            if pending.id == pending_id:
                del self._data.pending[i]
                self._save()
                return pending
        return None
