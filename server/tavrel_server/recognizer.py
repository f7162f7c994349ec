"""Offline speech recognition with PocketSphinx and its en-us model.

Each decoder holds two searches: the skills' grammar for chat commands, which recognises short
commands exactly, and the general language model for dictation and notes. Decoders are slow to
load (about half a second) and not thread-safe, so a small pool lends each turn one of its own,
with the one thread that may use it: work queued there runs in order, even when the turn that
queued it is gone."""

import asyncio
import os
from concurrent.futures import ThreadPoolExecutor

from pocketsphinx import Decoder

MODEL = "/usr/share/pocketsphinx/model/en-us"
COMMANDS = "commands"
FREE_SPEECH = "free-speech"
POOL_LIMIT = 4
# Frames of 10 ms: speech counts as ended after this much silence.
SILENCE_AFTER_SPEECH = 70


def _new_decoder(grammar):
    config = Decoder.default_config()
    config.set_string("-hmm", os.path.join(MODEL, "en-us"))
    config.set_string("-dict", os.path.join(MODEL, "cmudict-en-us.dict"))
    config.set_string("-logfn", os.devnull)
    config.set_int("-vad_postspeech", SILENCE_AFTER_SPEECH)
    decoder = Decoder(config)
    decoder.set_lm_file(FREE_SPEECH, os.path.join(MODEL, "en-us.lm.bin"))
    decoder.set_jsgf_string(COMMANDS, grammar)
    return decoder


class Lease:
    """A decoder and its thread."""

    def __init__(self, grammar):
        self._thread = ThreadPoolExecutor(max_workers=1, thread_name_prefix="decoder")
        self._decoder = self._thread.submit(_new_decoder, grammar)

    def recognizer(self, search):
        return Recognizer(self._decoder.result(), search)

    async def run(self, work, *args):
        return await asyncio.wrap_future(self._thread.submit(work, *args))

    def queue(self, work):
        self._thread.submit(work)


class DecoderPool:
    def __init__(self, grammar):
        self._grammar = grammar
        self._idle = []
        self._slots = asyncio.Semaphore(POOL_LIMIT)

    async def warm(self):
        """Loads one decoder ahead, so that the first turn does not wait for the model."""
        lease = Lease(self._grammar)
        await lease.run(lambda: None)
        self._idle.append(lease)

    async def acquire(self):
        await self._slots.acquire()
        lease = self._idle.pop() if self._idle else Lease(self._grammar)
        try:
            await lease.run(lambda: None)  # the model has loaded, the last turn let go
        except BaseException:
            self._idle.append(lease)
            self._slots.release()
            raise
        return lease

    def release(self, lease, recognizer):
        lease.queue(recognizer.close)
        self._idle.append(lease)
        self._slots.release()


class Recognizer:
    """One turn's recognition over a borrowed decoder. Call from one thread at a time."""

    def __init__(self, decoder, search):
        self._decoder = decoder
        self._carry = b""  # an odd trailing byte waits for the rest of its sample
        self._in_utterance = False
        self._heard_speech = False
        decoder.set_search(search)

    def feed(self, pcm):
        """Takes 16 kHz mono s16le audio; returns the current hypothesis and whether speech
        has just ended (silence after speech)."""
        pcm = self._carry + pcm
        whole = len(pcm) - len(pcm) % 2
        self._carry = pcm[whole:]
        if not self._in_utterance:
            self._decoder.start_utt()
            self._in_utterance = True
        if whole:
            self._decoder.process_raw(pcm[:whole], False, False)
        in_speech = self._decoder.get_in_speech()
        ended = self._heard_speech and not in_speech
        self._heard_speech = self._heard_speech or in_speech
        return self._hypothesis(), ended

    def end(self):
        """Ends the utterance and returns its final text; feeding again starts the next one."""
        if self._in_utterance:
            self._decoder.end_utt()
            self._in_utterance = False
        self._heard_speech = False
        return self._hypothesis()

    def close(self):
        """Leaves the decoder ready for the next turn."""
        if self._in_utterance:
            self._decoder.end_utt()
            self._in_utterance = False

    def _hypothesis(self):
        hypothesis = self._decoder.hyp()
        return hypothesis.hypstr if hypothesis else ""
