"""The peer of e2e_bench: a python3-websockets client that plays the benchmark's turn against the
same local server, as the program would, and times what comes back.

Usage: e2e_peer.py PORT TURNS

Each turn speaks "what time is it" at real-time pace in 20 ms blocks (silences exact zeros, as
the program's capture sends them), keeps sending silence until the server's endpoint, then sends
the end message. Prints, for each figure, its name and the milliseconds of every turn, measured
from the last block of speech: "endpoint", "heard" (the transcript that makes the heard text
whole), "reply" (the first reply text) and "audio" (the first chunk of reply audio); the same
four as the wall clock (ms since the epoch) at which each arrived ("endpoint_at", …), and
"connect_at", the wall clock at which each turn began to connect, which the benchmark matches
with the packets it sees on the loopback device. A figure a turn did not see is -1."""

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
KINDS = ("endpoint", "heard", "reply", "audio")


async def turn(port, token, speech):
    connect_at = time.time_ns() / 1e6
    # Uncompressed, as the program's link reads the server.
    ws = await websockets.connect(f"ws://127.0.0.1:{port}/loop?mode=chat&endpoint=1",
                                  subprotocols=["tavrel", token], compression=None)
    times, walls = {}, {}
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
            now, wall = time.monotonic(), time.time_ns() / 1e6
            body = None if isinstance(message, bytes) else json.loads(message)
            kind = "audio" if body is None else body["type"]
            if kind == "transcript" and body.get("final"):
                kind = "heard"
            times.setdefault(kind, now)
            walls.setdefault(kind, wall)
            if kind in ("finished", "error"):
                break
    finally:
        sender.cancel()
        await ws.close()
    figures = {"connect_at": connect_at}
    for k in KINDS:
        seen = k in times and spoken_at is not None
        figures[k] = (times[k] - spoken_at) * 1000 if seen else -1
        figures[k + "_at"] = walls[k] if seen else -1
    return figures


async def main(port, turns):
    token = Pages(port).sign_in()
    speech = spoken("what time is it", silence=TRAILING, dither=False)
    figures = {}
    # One turn first, not counted, as the program's side does.
    for n in range(turns + 1):
        measured = await asyncio.wait_for(turn(port, token, speech), 30)
        if n:
            for name, value in measured.items():
                figures.setdefault(name, []).append(value)
    for name, values in figures.items():
        print(name, *(f"{v:.3f}" for v in values))


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
