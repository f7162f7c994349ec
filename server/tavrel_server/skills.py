"""The local skills: what a chat turn can ask for, the grammar that recognises it, and the
answers. Answers are plain values; the turn speaks them and files what must wait for approval."""

import time
from dataclasses import dataclass

from . import clock

SELECTION_SPOKEN_LIMIT = 400
NOTHING_HEARD = "I didn't hear anything"

# Echo speaks back what follows "say" or "repeat": one of these phrases, which the grammar
# recognises exactly (an open word loop lets the recogniser wander).
ECHO_PHRASES = ["hello world", "good morning", "good night", "thank you", "nice to meet you",
                "testing one two three", "the quick brown fox"]

PHRASES = {
    "time": ["what time is it", "what's the time", "tell me the time"],
    "date": ["what is the date", "what's the date", "what day is it", "what is today's date"],
    "selection": ["what does the selection say", "what does the selected text say",
                  "read the selection", "read this"],
    "delete_notes": ["delete my notes", "delete all notes", "clear my notes"],
}


def grammar():
    """The JSGF grammar of every command the skills answer."""
    rules = [f"<{name}> = {' | '.join(phrases)};" for name, phrases in PHRASES.items()]
    rules.append(f"<echo> = (say | repeat) ({' | '.join(ECHO_PHRASES)});")
    names = " | ".join(f"<{name}>" for name in [*PHRASES, "echo"])
    return "\n".join(["#JSGF V1.0;", "grammar skills;", f"public <command> = {names};", *rules])


@dataclass(frozen=True)
class Answer:
    acting: str  # what the server does while it answers
    reply: str
    confirm: str | None = None  # the question of an action that waits for approval
    action: str | None = None  # the action to run once approved


def _skill_of(heard):
    for name, phrases in PHRASES.items():
        if heard in phrases:
            return name
    first, _, rest = heard.partition(" ")
    if first in ("say", "repeat") and rest:
        return "echo"
    return None


def answer(heard, clipboard, note_count, now=None):
    """Answers one heard command; `now` is a local time tuple (the clock, unless a test sets it)."""
    now = now or time.localtime()
    heard = " ".join(heard.lower().split())
    match _skill_of(heard):
        case "time":
            return Answer("Checking the clock", f"It is {clock.time_of_day(now)}.")
        case "date":
            return Answer("Checking the calendar", f"Today is {clock.date(now)}.")
        case "selection":
            text = " ".join(clipboard.split())
            if not text:
                return Answer("Reading the selection", "Nothing is selected.")
            if len(text) > SELECTION_SPOKEN_LIMIT:
                text = text[:SELECTION_SPOKEN_LIMIT].rstrip() + "…"
            return Answer("Reading the selection", f"The selection says: {text}")
        case "echo":
            return Answer("Repeating", heard.partition(" ")[2].capitalize() + ".")
        case "delete_notes":
            if note_count == 0:
                return Answer("Looking at your notes", "You have no notes to delete.")
            return Answer("Looking at your notes", "I need your approval first.",
                          confirm=f"Delete {counted(note_count, 'note')}?", action="delete_notes")
        case _:
            if not heard:
                return Answer("Listening again", NOTHING_HEARD)
            return Answer("Thinking", "Sorry, I cannot help with that yet.")


def counted(count, noun):
    """"1 note", "2 notes"."""
    return f"{count} {noun}" if count == 1 else f"{count} {noun}s"


def perform(action, store):
    """Runs an approved action; returns what was done, for the history."""
    if action == "delete_notes":
        return f"deleted {counted(store.delete_notes(), 'note')}"
    return f"unknown action {action}"
