"""Connections that a slow or crowding client cannot use to stop the server from answering.

A connection waiting for a request's head (just opened, or kept alive between requests) has
HEAD_DEADLINE seconds for the whole head and is closed after that: a head sent a byte at a time
holds nothing for long. The open connections are capped well below the open-file limit; a new
one past the cap closes the oldest of those still waiting for a head, so a real client that
sends its request at once always finds room, however many unfinished ones there are."""

import asyncio
import logging
import resource
from collections import OrderedDict

from aiohttp import web

HEAD_DEADLINE = 5  # seconds for a request's head, counted from the opening or the last request
CONNECTION_LIMIT = 256
# Connections the kernel holds for the server to take; asyncio takes as many at once before
# the cap can close any, so they count against the open files too.
BACKLOG = 128

log = logging.getLogger("tavrel-server")


def connection_limit():
    # With the backlog, half the open-file limit at most: recognition, synthesis and the state
    # file need theirs.
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return CONNECTION_LIMIT
    return max(1, min(CONNECTION_LIMIT, soft // 2 - BACKLOG))


class Connections:
    """The open connections, oldest first, and which of them wait for a head."""

    def __init__(self, limit=None, head_deadline=HEAD_DEADLINE):
        self.limit = limit or connection_limit()
        self.head_deadline = head_deadline
        self._open = OrderedDict()  # the request handler -> its _Connection
        self._evicted = 0

    def protocol(self, handler):
        """The protocol of one new connection, around aiohttp's request handler."""
        return _Connection(self, handler)

    def _opened(self, connection):
        self._open[connection.handler] = connection
        if len(self._open) <= self.limit:
            return
        # Out of the count at once: the transport lets go of its file on the next pass only,
        # and more connections may come before that.
        victim = next((c for c in self._open.values() if c.waiting), connection)
        del self._open[victim.handler]
        victim.close()
        self._evicted += 1
        if self._evicted in (1, 10, 100) or self._evicted % 1000 == 0:
            log.warning("%d connections closed to keep at most %d open", self._evicted,
                        self.limit)

    def _closed(self, connection):
        self._open.pop(connection.handler, None)

    @web.middleware
    async def middleware(self, request, handler):
        """Marks the connection busy while its request is handled: its head has come."""
        connection = self._open.get(request.protocol)
        if connection is None:
            return await handler(request)
        connection.busy()
        try:
            return await handler(request)
        finally:
            connection.wait_for_head()


class _Connection(asyncio.Protocol):
    def __init__(self, connections, handler):
        self._connections, self.handler = connections, handler
        self._transport = None
        self._deadline = None
        self.waiting = True

    def connection_made(self, transport):
        self._transport = transport
        self.handler.connection_made(transport)
        self.wait_for_head()
        self._connections._opened(self)

    def wait_for_head(self):
        self.waiting = True
        self._cancel_deadline()
        self._deadline = asyncio.get_running_loop().call_later(
            self._connections.head_deadline, self.close)

    def busy(self):
        self.waiting = False
        self._cancel_deadline()

    def close(self):
        self._cancel_deadline()
        if self._transport is not None and not self._transport.is_closing():
            self._transport.abort()

    def _cancel_deadline(self):
        if self._deadline is not None:
            self._deadline.cancel()
            self._deadline = None

    def connection_lost(self, exc):
        self._cancel_deadline()
        self._connections._closed(self)
        self.handler.connection_lost(exc)

    def data_received(self, data):
        self.handler.data_received(data)

    def eof_received(self):
        return self.handler.eof_received()

    def pause_writing(self):
        self.handler.pause_writing()

    def resume_writing(self):
        self.handler.resume_writing()


class Site(web.BaseSite):
    """A site on 127.0.0.1 whose connections go through `connections`."""

    def __init__(self, runner, port, connections):
        super().__init__(runner)
        self._port, self._connections = port, connections

    @property
    def name(self):
        return f"http://127.0.0.1:{self._port}"

    async def start(self):
        await super().start()
        server = self._runner.server
        self._server = await asyncio.get_running_loop().create_server(
            lambda: self._connections.protocol(server()), "127.0.0.1", self._port,
            reuse_address=True, backlog=BACKLOG)

    def port(self):
        return self._server.sockets[0].getsockname()[1]
