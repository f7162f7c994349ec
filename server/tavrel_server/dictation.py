"""Dictation: successive hypotheses of the recogniser become the text to type.

What was typed for the current stretch of speech is remembered; a new hypothesis that extends
it types the rest, one that differs retypes from the first word that changed. Each finished
stretch stays as typed, and the next one starts after a space."""


def _changed_from(old, new):
    """Where `new` starts to differ from `old`, moved back to a word start unless `old` is all
    kept (then typing simply continues, even within a word)."""
    k = 0
    while k < min(len(old), len(new)) and old[k] == new[k]:
        k += 1
    if k == len(old):
        return k
    return old.rfind(" ", 0, k) + 1


class Dictation:
    def __init__(self):
        self._typed = ""  # typed for the current stretch, its leading space included
        self._anything_before = False

    def hear(self, hypothesis):
        """The messages that bring the typed text up to this hypothesis."""
        words = " ".join(hypothesis.split())
        shown = (" " if self._anything_before and words else "") + words
        old, self._typed = self._typed, shown
        k = _changed_from(old, shown)
        if k == len(old):
            return [{"type": "insert", "text": shown[k:]}] if len(shown) > k else []
        return [{"type": "replace", "from": old[k:], "to": shown[k:]}]

    def finish(self, final):
        """Settles the current stretch on its final text."""
        messages = self.hear(final)
        self._anything_before = self._anything_before or bool(self._typed)
        self._typed = ""
        return messages
