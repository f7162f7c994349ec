"""Sessions, history, notes and pending actions, kept in memory and, when a directory is given,
in one small JSON file there (written whole and renamed, so a crash never leaves half a file)."""

import calendar
import hashlib
import json
import os
import secrets
import threading
import time
import uuid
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
    """Thread-safe: turns run recognition on worker threads, pages on the event loop."""

    def __init__(self, directory=None):
        self._lock = threading.Lock()  # guards _data and the file; never held across a wait
        self._path = os.path.join(directory, "state.json") if directory else None
        self._data = _Data()
        if self._path:
            os.makedirs(directory, mode=0o700, exist_ok=True)
            self._load()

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
        raw = {
            "sessions": {d: asdict(s) for d, s in self._data.sessions.items()},
            "history": [asdict(t) for t in self._data.history],
            "notes": [asdict(n) for n in self._data.notes],
            "pending": [asdict(p) for p in self._data.pending],
        }
        temporary = self._path + ".tmp"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(raw, f, ensure_ascii=False)
        os.replace(temporary, self._path)

    # --- sessions ---------------------------------------------------------------------------

    def create_session(self):
        token = secrets.token_urlsafe(32)
        with self._lock:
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
        with self._lock:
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
        with self._lock:
            if self._data.sessions.pop(_digest(token or ""), None) is not None:
                self._save()

    # --- history and notes ------------------------------------------------------------------

    def add_turn(self, turn):
        with self._lock:
            self._data.history.append(turn)
            del self._data.history[:-HISTORY_LIMIT]
            self._save()

    def history(self):
        with self._lock:
            return list(self._data.history)

    def append_note(self, note_id, text):
        """Adds the text to the note with this id, starting the note when it is new."""
        with self._lock:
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
        with self._lock:
            return [Note(**asdict(n)) for n in self._data.notes]

    def delete_note(self, note_id):
        """Deletes the note with this id; False when there is none."""
        with self._lock:
            kept = [n for n in self._data.notes if n.id != note_id]
            if len(kept) == len(self._data.notes):
                return False
            self._data.notes = kept
            self._save()
        return True

    def delete_notes(self):
        with self._lock:
            count = len(self._data.notes)
            self._data.notes.clear()
            self._save()
        return count

    # --- pending actions --------------------------------------------------------------------

    def add_pending(self, line, action):
        pending = Pending(uuid.uuid4().hex, line, action, now_utc())
        with self._lock:
            self._data.pending.append(pending)
            self._save()
        return pending

    def pending(self):
        with self._lock:
            return list(self._data.pending)

    def first_pending(self):
        with self._lock:
            return self._data.pending[0] if self._data.pending else None

    def take_pending(self, pending_id):
        """Removes and returns the waiting action with this id, or None when it is gone."""
        with self._lock:
            for i, pending in enumerate(self._data.pending):
                if pending.id == pending_id:
                    del self._data.pending[i]
                    self._save()
                    return pending
        return None
