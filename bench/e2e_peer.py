"""The peer of e2e_bench: a python3-websockets client that plays the benchmark's turn against the
same local server, as the program would, and times what comes back.

Usage: e2e_peer.py PORT TURNS

Each turn speaks "what time is it" at real-time pace in 20 ms blocks (silences exact zeros, as
the program's capture sends them), keeps sending silence until the server's endpoint, then sends
the end message. Prints, for each figure, its name and the milliseconds of every turn, measured
from the last block of speech: "endpoint", "reply" (the first reply text) and "audio" (the
first chunk of reply audio)."""

import asyncio
import json
import os
import sys
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "tests",
                                "server"))
from fixture import Pages, context, spoken  # noqa: E402

BLOCK = 640  # 20 ms of 16 kHz s16le
TRAILING = 0.6  # seconds of silence that spoken() leaves after the words


async def turn(port, token, speech):
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/loop?mode=chat&endpoint=1",
                                  subprotocols=["tavrel", token])
    times = {}
    speech_end = len(speech) - int(TRAILING * 16000) * 2
    spoken_at = None

    async def send():
        nonlocal spoken_at
        await ws.send(context())
        start = time.monotonic()
        sent = 0
        while "endpoint" not in times:
            block = speech[sent:sent + BLOCK] or b"\0" * BLOCK
            await asyncio.sleep(max(0.0, start + sent / 32000 - time.monotonic()))
            await ws.send(block)
            sent += BLOCK
            if spoken_at is None and sent >= speech_end:
                spoken_at = time.monotonic()
        await ws.send('{"type":"end"}')

    sender = asyncio.create_task(send())
    try:
        async for message in ws:
            now = time.monotonic()
            kind = "audio" if isinstance(message, bytes) else json.loads(message)["type"]
            times.setdefault(kind, now)
            if kind in ("finished", "error"):
                break
    finally:
        sender.cancel()
        await ws.close()
    return {k: (times[k] - spoken_at) * 1000 for k in ("endpoint", "reply", "audio")
            if k in times and spoken_at is not None}


async def main(port, turns):
    token = Pages(port).sign_in()
    speech = spoken("what time is it", silence=TRAILING, dither=False)
    figures = {"endpoint": [], "reply": [], "audio": []}
    # One turn first, not counted, as the program's side does.
    for n in range(turns + 1):
        measured = await asyncio.wait_for(turn(port, token, speech), 30)
        if n:
            for name, ms in measured.items():
                figures[name].append(ms)
    for name, values in figures.items():
        print(name, *(f"{v:.1f}" for v in values))


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
