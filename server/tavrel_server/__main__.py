"""tavrel-server [--port N] [--state-dir DIR]: the local server on 127.0.0.1."""

import argparse
import asyncio
import logging
import signal
import sys

from .app import serve


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tavrel-server", description=__doc__)
    parser.add_argument("--port", type=int, default=8080,
                        help="port on 127.0.0.1 (default 8080; 0 picks a free one)")
    parser.add_argument("--state-dir", help="keep sessions, history, notes and pending actions "
                        "in DIR/state.json (default: in memory only)")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.INFO, stream=sys.stderr,
                        format="%(asctime)s [%(name)s][%(levelname)s] %(message)s")
    try:
        asyncio.run(_run(args.state_dir, args.port))
    except OSError as e:
        print(f"tavrel-server: cannot listen on 127.0.0.1:{args.port}: {e.strerror}",
              file=sys.stderr)
        return 1
    except RuntimeError as e:  # what the recogniser raises when its model does not load
        print(f"tavrel-server: cannot load the speech model: {e}", file=sys.stderr)
        return 1
    return 0


async def _run(state_dir, port):
    runner, bound = await serve(state_dir, port)
    # One line on standard output, for whoever started the server to wait for.
    print(f"tavrel-server listening on http://127.0.0.1:{bound}", flush=True)
    stop = asyncio.Event()
    for signum in (signal.SIGINT, signal.SIGTERM):
        asyncio.get_running_loop().add_signal_handler(signum, stop.set)
    await stop.wait()
    await runner.cleanup()


if __name__ == "__main__":
    sys.exit(main())
