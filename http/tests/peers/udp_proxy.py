"""A UDP relay for one client that drops a share of datagrams each way.

Usage: udp_proxy.py --target PORT --loss 0.1 [--seed N] [--rate BYTES_PER_S]
--rate paces the client's datagrams towards the target (a slow uplink).
Prints "PORT <n>" once listening.
"""
import argparse
import asyncio
import random
import signal


class Relay:
    def __init__(self, target, loss, rng, rate=0.0):
        self.target = target
        self.rate = rate
        self.next_free = 0.0
        self.loss = loss
        self.rng = rng
        self.client = None
        self.front = None
        self.back = None


class Front(asyncio.DatagramProtocol):
    def __init__(self, relay):
        self.relay = relay

    def connection_made(self, transport):
        self.relay.front = transport

    def datagram_received(self, data, addr):
        self.relay.client = addr
        if self.relay.rng.random() >= self.relay.loss and self.relay.back is not None:
            if self.relay.rate <= 0:
                self.relay.back.sendto(data)
                return
            loop = asyncio.get_running_loop()
            at = max(loop.time(), self.relay.next_free) + len(data) / self.relay.rate
            self.relay.next_free = at
            loop.call_at(at, self.relay.back.sendto, data)


class Back(asyncio.DatagramProtocol):
    def __init__(self, relay):
        self.relay = relay

    def connection_made(self, transport):
        self.relay.back = transport

    def datagram_received(self, data, addr):
        if self.relay.client is not None and self.relay.rng.random() >= self.relay.loss:
            self.relay.front.sendto(data, self.relay.client)

    def error_received(self, exc):
        pass


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--loss", type=float, default=0.1)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--rate", type=float, default=0.0)
    args = ap.parse_args()
    loop = asyncio.get_running_loop()
    relay = Relay(("127.0.0.1", args.target), args.loss, random.Random(args.seed), args.rate)
    await loop.create_datagram_endpoint(lambda: Back(relay), remote_addr=relay.target)
    front, _ = await loop.create_datagram_endpoint(lambda: Front(relay), local_addr=("127.0.0.1", 0))
    print(f"PORT {front.get_extra_info('sockname')[1]}", flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
