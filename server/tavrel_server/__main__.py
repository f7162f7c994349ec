"""tavrel-server [--port N] [--state-dir DIR]: the local server on 127.0.0.1."""

import argparse
import asyncio
import logging
import signal
import sys

from . import loop, skills
from .app import serve


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tavrel-server", description=__doc__)
    parser.add_argument("--port", type=int, default=8080,
                        help="port on 127.0.0.1 (default 8080; 0 picks a free one; the program "
                        "takes sign-in only from 8080)")
    parser.add_argument("--state-dir", help="keep sessions, history, notes and pending actions "
                        "in DIR/state.json (default: in memory only)")
    parser.add_argument("--slot-wait", type=float, default=loop.SLOT_WAIT, metavar="SECONDS",
                        help="how long a turn waits for a free recognition slot before it "
                        f"ends as busy (default {loop.SLOT_WAIT})")
    parser.add_argument("--audio-lag", type=float, default=loop.AUDIO_LAG, metavar="SECONDS",
                        help="how far a turn's audio may fall behind the pace of speech before "
                        f"the turn gives up its slot (default {loop.AUDIO_LAG})")
    parser.add_argument("--silence", type=float, default=loop.SILENCE, metavar="SECONDS",
                        help="how long a turn may go without a word before the server ends it "
                        f"with \"{skills.NOTHING_HEARD}\" (default {loop.SILENCE})")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="%(asctime)s [%(name)s][%(levelname)s] %(message)s")
    try:
        asyncio.run(_run(args.state_dir, args.port, slot_wait=args.slot_wait,
                         audio_lag=args.audio_lag, silence=args.silence))
    except OSError as e:
        print(f"tavrel-server: cannot listen on 127.0.0.1:{args.port}: {e.strerror}",
              file=sys.stderr)
        return 1
    except RuntimeError as e:  # what the recogniser raises when its model does not load
        print(f"tavrel-server: cannot load the speech model: {e}", file=sys.stderr)
        return 1
    return 0


async def _run(state_dir, port, **limits):
    runner, bound = await serve(state_dir, port, **limits)
    # One line on standard output, for whoever started the server to wait for.
    print(f"tavrel-server listening on http://127.0.0.1:{bound}", flush=True)
    stop = asyncio.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        asyncio.get_running_loop().add_signal_handler(signum, stop.set)
    await stop.wait()
    await runner.cleanup()


if __name__ == "__main__":
    sys.exit(main())
