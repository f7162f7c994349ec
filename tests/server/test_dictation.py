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
    def test_hypotheses_become_inserts_and_corrections(self):
        # Each step: ("hear" or "finish", hypothesis, expected messages).
        steps = [
            ("hear", "", []),
            ("hear", "hel", [insert("hel")]),
            ("hear", "hello", [insert("lo")]),
            ("hear", "hello  wrld", [insert(" wrld")]),
            ("hear", "hello world", [replace("wrld", "world")]),
            ("hear", "yellow world", [replace("hello world", "yellow world")]),
            ("finish", "yellow world", []),
            ("hear", "and", [insert(" and")]),
            ("hear", "and so", [insert(" so")]),
            ("finish", "and then", [replace("so", "then")]),
            ("hear", "um", [insert(" um")]),
            ("finish", "", [replace(" um", "")]),
            ("finish", "", []),
            ("hear", "end", [insert(" end")]),
        ]
        dictation = Dictation()
        for i, (step, hypothesis, expected) in enumerate(steps):
            with self.subTest(i=i, step=step, hypothesis=hypothesis):
                self.assertEqual(getattr(dictation, step)(hypothesis), expected)
