"""Hypotheses to typing: what reaches the focused window as insert and replace messages."""

import sys
import unittest

from fixture import ROOT

sys.path.insert(0, f"{ROOT}/server")
from tavrel_server.dictation import Dictation  # noqa: E402


def insert(text):
    return {"type": "insert", "text": text}


def replace(old, new):
    return {"type": "replace", "from": old, "to": new}


class DictationTest(unittest.TestCase):
    def test_words_are_typed_once_they_hold_and_corrected_from_the_first_change(self):
        # Each step: ("hear" or "finish", hypothesis, expected messages).
        steps = [
            ("hear", "", []),
            ("hear", "hel", []),
            ("hear", "hello", []),
            ("hear", "hello  wrld", []),  # "hello" has not held across three yet
            ("hear", "hello world", [insert("hello")]),  # the last word may still change
            ("hear", "hello world", []),  # the same guess again is not a new one
            ("hear", "yellow world", []),  # a guess against a typed word waits
            ("hear", "yellow world again", []),
            ("hear", "yellow world again and", [replace("hello", "yellow world")]),
            ("hear", "yellow word again and so", []),  # doubt about a typed word: nothing
            ("finish", "yellow world again and then", [insert(" again and then")]),
            ("hear", "look", []),
            ("hear", "look we", []),
            ("hear", "look we get", [insert(" look")]),
            ("finish", "the quick", [replace("look", "the quick")]),
            ("hear", "um", []),
            ("finish", "", []),
            ("hear", "a b", []),
            ("hear", "a b c", []),
            ("hear", "a b c d", [insert(" a b")]),
            ("finish", "a", [replace(" b", "")]),
            ("finish", "", []),
            ("finish", "end", [insert(" end")]),
        ]
        dictation = Dictation()
        for i, (step, hypothesis, expected) in enumerate(steps):
            with self.subTest(i=i, step=step, hypothesis=hypothesis):
                self.assertEqual(getattr(dictation, step)(hypothesis), expected)
