"""A scripted WebSocket server for the link tests (python3-websockets, run by /usr/bin/python3).

argv[1] is a JSON script: {"subprotocols": [...] | null, "select": name | null, "hang": bool,
"silent": bool, "cert": path, "key": path, "actions": [...]}. A silent server accepts TCP
connections and never says anything, not even TLS. The server prints "port N" once it listens, then one
JSON line per thing it observes: the opening request, each message it receives, the close.
"""
import asyncio
import json
import socket
import ssl
import struct
import sys
import time

import websockets
from websockets.frames import OP_TEXT

script = json.loads(sys.argv[1])


def report(**what):
    print(json.dumps(what), flush=True)


async def process_request(path, headers):
    report(path=path, protocol=headers.get("Sec-WebSocket-Protocol"))
    if script.get("hang"):
        await asyncio.Future()  # never answers the upgrade
    return None


def reply_of_size(size):
    head, tail = '{"type":"reply","text":"', '"}'
    return head + "a" * (size - len(head) - len(tail)) + tail


async def act(ws, action):
    kind, arg = next(iter(action.items()))
    if kind == "send":
        await ws.send(arg)
    elif kind == "send_hex":
        await ws.send(bytes.fromhex(arg))
    elif kind == "text_frame_hex":  # a text frame whose bytes need not be UTF-8
        await ws.write_frame(True, OP_TEXT, bytes.fromhex(arg))
    elif kind == "reply_of_size":
        await ws.send(reply_of_size(arg))
    elif kind == "nested":
        await ws.send('{"type":"reply","deep":' + "[" * arg + "]" * arg + "}")
    elif kind == "flood":  # binary messages, each starting with its index
        for i in range(arg["count"]):
            await ws.send(struct.pack("<I", i) + bytes(arg["size"] - 4))
    elif kind == "stamped":  # transcripts carrying the send time; each waits for an answer
        for _ in range(arg):
            await ws.send('{"type":"transcript","interim":"%d"}' % time.monotonic_ns())
            await ws.recv()
    elif kind == "count":  # receives that many messages, reports how long they took to arrive
        await ws.recv()
        start = time.monotonic()
        for _ in range(arg - 1):
            await ws.recv()
        report(counted=arg, seconds=time.monotonic() - start)
    elif kind == "expect":
        for _ in range(arg):
            message = await ws.recv()
            if isinstance(message, str):
                report(text=message)
            else:
                report(binary=message.hex())
    elif kind == "close":
        await ws.close(arg)
    elif kind == "reset":  # an abortive close: the client sees a TCP reset
        sock = ws.transport.get_extra_info("socket")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        ws.transport.abort()
    elif kind == "pause":  # reads nothing more: no pong, no close frame, the connection stays
        ws.transport.pause_reading()
    elif kind == "sleep":
        await asyncio.sleep(arg)
    elif kind == "wait_closed":
        await ws.wait_closed()
        report(closed=True)


async def handler(ws, path):
    try:
        for action in script.get("actions", []):
            await act(ws, action)
        await ws.wait_closed()
    except websockets.ConnectionClosed:
        pass
    report(closed=True)


async def hold(reader, writer):
    report(connected=True)
    await asyncio.Future()


async def main():
    if script.get("silent"):
        server = await asyncio.start_server(hold, "127.0.0.1", 0)
        report(port=server.sockets[0].getsockname()[1])
        await asyncio.Future()
    tls = None
    if "cert" in script:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(script["cert"], script["key"])
        tls.sni_callback = lambda sock, name, context: report(sni=name)
    select = None
    if script.get("select"):
        select = lambda client, server: script["select"]
    async with websockets.serve(
        handler, "127.0.0.1", 0, ssl=tls, process_request=process_request,
        subprotocols=script.get("subprotocols"), select_subprotocol=select,
        max_size=None, ping_interval=None, compression=None,
    ) as server:
        report(port=server.sockets[0].getsockname()[1])
        await asyncio.Future()


asyncio.run(main())
