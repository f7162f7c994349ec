"""Spoken replies: espeak-ng speaks, sox resamples to what the vesk plays (24 kHz mono s16le)."""

import asyncio
import os

SAMPLE_RATE = 24000
CHUNK_BYTES = 9600  # 0.2 s of audio per binary message
SYNTHESIS_TIMEOUT = 30


class SpeechError(Exception):
    pass


async def speak(text):
    """Yields the spoken text as chunks of 24 kHz mono signed 16-bit little-endian samples.

    The text goes in on standard input, never as an argument, so no reply can pass as an
    option of the synthesizer."""
    read_end, write_end = os.pipe()
    try:
        espeak = await asyncio.create_subprocess_exec(
            "espeak-ng", "--stdout", stdin=asyncio.subprocess.PIPE, stdout=write_end,
            stderr=asyncio.subprocess.DEVNULL)
        sox = await asyncio.create_subprocess_exec(
            "sox", "-q", "-t", "wav", "-", "-t", "raw", "-r", str(SAMPLE_RATE), "-c", "1",
            "-b", "16", "-e", "signed-integer", "-L", "-", stdin=read_end,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
    finally:
        os.close(read_end)
        os.close(write_end)
    try:
        espeak.stdin.write(text.encode())
        espeak.stdin.close()
        async with asyncio.timeout(SYNTHESIS_TIMEOUT):
            while chunk := await _read_chunk(sox.stdout):
                yield chunk
            if await espeak.wait() != 0 or await sox.wait() != 0:
                raise SpeechError("the speech synthesizer failed")
    except TimeoutError as e:
        raise SpeechError("the speech synthesizer took too long") from e
    finally:
        for process in (espeak, sox):
            if process.returncode is None:
                process.kill()
                await process.wait()


async def _read_chunk(stream):
    try:
        return await stream.readexactly(CHUNK_BYTES)
    except asyncio.IncompleteReadError as e:
        return e.partial
