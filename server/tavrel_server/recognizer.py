"""Offline speech recognition with PocketSphinx and its en-us model.

Each decoder holds two searches: the skills' grammar for chat commands, which recognises short
commands exactly, and the general language model for dictation and notes. A decoder adapts to
what it has heard (and a turn cut off mid-word throws the next one off), so every turn gets a
fresh one; loading takes about half a second, so the pool loads the next one after each turn.
The library is not safe to use from two threads at once, even on two decoders (recognition
goes astray now and then), so all of its work runs, in order, on one thread."""

import asyncio
import os
from concurrent.futures import ThreadPoolExecutor

from pocketsphinx import Decoder

MODEL = "/usr/share/pocketsphinx/model/en-us"
COMMANDS = "commands"
FREE_SPEECH = "free-speech"
POOL_LIMIT = 4


def _new_decoder(grammar):
    config = Decoder.default_config()
    config.set_string("-hmm", os.path.join(MODEL, "en-us"))
    config.set_string("-dict", os.path.join(MODEL, "cmudict-en-us.dict"))
    config.set_string("-logfn", os.devnull)
    # Noise removal mistakes the quiet start of a turn for the noise floor and eats words.
    config.set_boolean("-remove_noise", False)
    # A source that is silent to the bit (a muted microphone, an idle pipe) gives exact zeros,
    # whose log energy throws the cepstral normalisation off for the speech that follows: words
    # go astray or nothing is heard. Dither adds a fraction of a bit of noise, from a fixed seed
    # so that the same audio is always heard the same way.
    config.set_boolean("-dither", True)
    config.set_int("-seed", 1)
    decoder = Decoder(config)
    decoder.set_lm_file(FREE_SPEECH, os.path.join(MODEL, "en-us.lm.bin"))
    decoder.set_jsgf_string(COMMANDS, grammar)
    return decoder


class Lease:
    """A decoder on the recognition thread."""

    def __init__(self, thread, grammar):
        self._thread = thread
        self._decoder = thread.submit(_new_decoder, grammar)

    def recognizer(self, search):
        return Recognizer(self._decoder.result(), search)

    async def run(self, work, *args):
        return await asyncio.wrap_future(self._thread.submit(work, *args))


class DecoderPool:
    def __init__(self, grammar):
        self._grammar = grammar
        self._thread = ThreadPoolExecutor(max_workers=1, thread_name_prefix="recognition")
        self._spare = None
        self._slots = asyncio.Semaphore(POOL_LIMIT)

    async def warm(self):
        """Loads the first decoder, so that the first turn does not wait for the model."""
        self._spare = Lease(self._thread, self._grammar)
        await self._spare.run(lambda: None)

    async def acquire(self, wait):
        """The next decoder, or None when no slot frees within `wait` seconds."""
        try:
            await asyncio.wait_for(self._slots.acquire(), wait)
        except TimeoutError:
            return None
        lease, self._spare = self._spare or Lease(self._thread, self._grammar), None
        try:
            await lease.run(lambda: None)  # the model has loaded
        except BaseException:
            self._slots.release()
            raise
        return lease

    def release(self, lease):
        # The next turn's decoder loads after this turn's work, while nobody speaks.
        self._spare = self._spare or Lease(self._thread, self._grammar)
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
        hypothesis = self._hypothesis()
        # The detector takes the first second of a source's noise floor for speech: an end of
        # speech counts only once words have been heard.
        ended = self._heard_speech and not in_speech and bool(hypothesis)
        self._heard_speech = self._heard_speech or in_speech
        return hypothesis, ended

    def end(self):
        """Ends the utterance and returns its final text; feeding again starts the next one."""
        if self._in_utterance:
            self._decoder.end_utt()
            self._in_utterance = False
        self._heard_speech = False
        return self._hypothesis()

    def _hypothesis(self):
        hypothesis = self._decoder.hyp()
        return hypothesis.hypstr if hypothesis else ""
