"""python -m vessa_sdk.testing: run the local service until interrupted.

The first line on stdout is one JSON object with the URLs, ports, token and
CA file path; human-readable text follows.

The file also runs by path (python .../vessa_sdk/testing/__main__.py), which
works before the SDK's extension module is built.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import logging
import os
import signal
import sys
from typing import Any

if not __package__:
    # Run by path: load this directory as vessa_sdk.testing without the parent
    # package's __init__, which imports the compiled extension.
    import types
    from pathlib import Path

    _parent = types.ModuleType("vessa_sdk")
    _parent.__path__ = [str(Path(__file__).resolve().parent.parent)]
    sys.modules["vessa_sdk"] = _parent
    sys.path.pop(0)  # this directory; its module names would shadow others
    from vessa_sdk.testing.__main__ import main as _main

    sys.exit(_main())

from .server import DEFAULT_TOKEN, LocalService  # noqa: E402


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m vessa_sdk.testing",
        description="Run a local stand-in for the vessa service over HTTP/3 and HTTP/1.1.",
        epilog="The first line printed is JSON with the URLs and the CA file. Scripts, state "
               "and received requests are reachable under /_control/ on the HTTP/1.1 port "
               "(see the package README).",
    )
    parser.add_argument("--host", default="127.0.0.1",
                        help="address to listen on (default: %(default)s)")
    parser.add_argument("--h3-port", type=int, default=0, metavar="N",
                        help="UDP port for HTTP/3 (default: a free port)")
    parser.add_argument("--http-port", type=int, default=0, metavar="N",
                        help="TCP port for HTTP/1.1 and /_control/ (default: a free port)")
    token = parser.add_mutually_exclusive_group()
    token.add_argument("--token", default=DEFAULT_TOKEN, metavar="T",
                       help="the bearer token to accept (default: %(default)s)")
    token.add_argument("--any-token", action="store_true", help="accept any bearer token")
    parser.add_argument("--ca-file", default=None, metavar="PATH",
                        help="where to write the CA certificate (default: a temporary file)")
    parser.add_argument("--ready-after", type=float, default=0.4, metavar="SECONDS",
                        help="time a new VM takes to run, 0 for at once (default: %(default)s)")
    parser.add_argument("-v", "--verbose", action="store_true", help="log every request")
    return parser


def _announce(info: dict[str, Any]) -> None:
    try:
        print(json.dumps({"event": "ready", **info}), flush=True)
        print(
            f"vessa local service is running\n"
            f"  HTTP/3:   {info['https_url']}\n"
            f"  HTTP/1.1: {info['http_url']}  (control: {info['control_url']})\n"
            f"  token:    {info['token'] if info['token'] is not None else '(any)'}\n"
            f"  CA file:  {info['ca_file']}  (export SSL_CERT_FILE={info['ca_file']})\n"
            f"Press Ctrl-C to stop.",
            flush=True,
        )
    except BrokenPipeError:
        # A launcher may read the first line and close the pipe; keep serving,
        # with stdout pointed at /dev/null so later writes cannot fail.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)


async def _serve(args: argparse.Namespace) -> int:
    service = LocalService(
        host=args.host, h3_port=args.h3_port, http_port=args.http_port,
        token=None if args.any_token else args.token, ca_file=args.ca_file,
        ready_after=args.ready_after,
    )
    try:
        await service.start_async()
    except OSError as e:
        print(f"cannot start the local service: {e}", file=sys.stderr)
        return 1
    try:
        _announce(service.info())
        stop = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGINT, signal.SIGTERM):
            loop.add_signal_handler(sig, stop.set)
        await stop.wait()
    finally:
        await service.stop_async()
    return 0


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr,
                        format="%(asctime)s %(levelname)s %(message)s")
    if args.verbose:
        logging.getLogger("vessa_sdk.testing").setLevel(logging.INFO)
    return asyncio.run(_serve(args))


if __name__ == "__main__":
    sys.exit(main())

