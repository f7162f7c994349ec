"""The named peer for the link benchmark: python3-websockets as the client, doing what the link
does against the same scripted server. Prints one JSON line with its figures.

  peer.py latency ADDRESS COUNT   answers each stamped transcript, reports p50/p99 in µs
  peer.py audio ADDRESS COUNT     sends COUNT blocks of 320 samples, as fast as it can
"""
import asyncio
import json
import sys
import time

import websockets


async def latency(address, count):
    delays = []
    async with websockets.connect(address, subprotocols=["tavrel"], compression=None) as ws:
        for _ in range(count):
            message = json.loads(await ws.recv())
            delays.append((time.monotonic_ns() - int(message["interim"])) / 1000)
            await ws.send("{}")
    delays.sort()
    print(json.dumps({"p50": delays[len(delays) // 2], "p99": delays[len(delays) * 99 // 100]}))


async def audio(address, count):
    block = bytes(640)
    async with websockets.connect(address, subprotocols=["tavrel"], compression=None) as ws:
        for _ in range(count):
            await ws.send(block)


mode, address, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
asyncio.run(latency(address, count) if mode == "latency" else audio(address, count))
