"""Dictation: successive hypotheses of the recogniser become the text to type.

A recogniser revises its guess as it hears more: words come and go until enough sound follows
them. Whatever is typed lands in the user's document, and every correction costs keystrokes
there, so a word is typed only once it has held across the last few hypotheses, and the rest
when the stretch of speech ends. A correction replaces from the first word that changed. Each
finished stretch stays as typed, and the next one starts after a space."""

from collections import deque

HELD_ACROSS = 3  # hypotheses in a row that must agree on a word before it is typed


def _common(lists):
    """How many leading words all the lists share."""
    n = 0
    while all(len(words) > n for words in lists) and len({words[n] for words in lists}) == 1:
        n += 1
    return n


class Dictation:
    def __init__(self):
        self._typed = []  # the words typed for the current stretch
        self._recent = deque(maxlen=HELD_ACROSS)  # the stretch's last hypotheses, as words
        self._anything_before = False

    def hear(self, hypothesis):
        """The messages that type the words this hypothesis confirms."""
        words = hypothesis.split()
        if not self._recent or self._recent[-1] != words:
            self._recent.append(words)
        if len(self._recent) < HELD_ACROSS:
            return []
        # The newest hypothesis's last word may still be growing or about to change.
        held = words[:min(_common(self._recent), len(words) - 1)]
        agreed = _common([held, self._typed])
        if agreed == len(held):
            return []  # nothing new has held, or the doubt about a typed word is not settled
        return self._bring_to(held)

    def finish(self, final):
        """Settles the current stretch on its final text."""
        messages = self._bring_to(final.split())
        self._anything_before = self._anything_before or bool(self._typed)
        self._typed = []
        self._recent.clear()
        return messages

    def _bring_to(self, words):
        typed, self._typed = self._typed, words
        old, new = self._render(typed), self._render(words)
        kept = _common([typed, words])
        if kept == len(typed):
            return [{"type": "insert", "text": new[len(old):]}] if len(new) > len(old) else []
        if kept == len(words):
            start = len(new)  # words are dropped, and the space before them with them
        else:
            start = len(self._render(words[:kept])) + (1 if kept or self._anything_before else 0)
        return [{"type": "replace", "from": old[start:], "to": new[start:]}]

    def _render(self, words):
        text = " ".join(words)
        return " " + text if self._anything_before and text else text
