"""A UDP relay for one client that drops a share of datagrams each way.

Usage: udp_proxy.py --target PORT --loss 0.1 [--seed N] [--rate BYTES_PER_S]
                    [--delay SECONDS] [--drop-handshake SECONDS]
--rate paces the client's datagrams towards the target (a slow uplink).
--delay holds every datagram that long, each way.
--drop-handshake drops, for that long after the client's first datagram,
every client datagram that carries more than Initial and 0-RTT packets: the
client's handshake Finished (and its 1-RTT packets) never reach the server.
Prints "PORT <n>" once listening.
"""
import argparse
import asyncio
import random
import signal


def varint(data, at):
    """A QUIC variable-length integer at `at`: (value, next offset)."""
    size = 1 << (data[at] >> 6)
    value = data[at] & 0x3F
    for b in data[at + 1:at + size]:
        value = (value << 8) | b
    return value, at + size


def beyond_initial(data):
    """True when the datagram carries a Handshake or a 1-RTT packet. The
    long header's type bits and length are not header-protected."""
    at = 0
    try:
        while at < len(data):
            first = data[at]
            if not first & 0x80:
                return True  # a short header: 1-RTT to the end
            kind = (first >> 4) & 0x3
            if kind in (2, 3):  # Handshake (Retry never comes from a client)
                return True
            at += 5
            at += 1 + data[at]  # destination connection ID
            at += 1 + data[at]  # source connection ID
            if kind == 0:
                token, at = varint(data, at)
                at += token
            length, at = varint(data, at)
            at += length
    except IndexError:
        return True
    return False


class Relay:
    def __init__(self, target, loss, rng, rate=0.0, delay=0.0, drop_handshake=0.0):
        self.target = target
        self.rate = rate
        self.delay = delay
        self.drop_handshake = drop_handshake
        self.drop_until = None
        self.next_free = 0.0
        self.loss = loss
        self.rng = rng
        self.client = None
        self.front = None
        self.back = None

    def later(self, send, data, *args):
        if self.delay > 0:
            asyncio.get_running_loop().call_later(self.delay, send, data, *args)
        else:
            send(data, *args)


class Front(asyncio.DatagramProtocol):
    def __init__(self, relay):
        self.relay = relay

    def connection_made(self, transport):
        self.relay.front = transport

    def datagram_received(self, data, addr):
        self.relay.client = addr
        loop = asyncio.get_running_loop()
        if self.relay.drop_until is None:
            self.relay.drop_until = loop.time() + self.relay.drop_handshake
        if loop.time() < self.relay.drop_until and beyond_initial(data):
            return
        if self.relay.rng.random() >= self.relay.loss and self.relay.back is not None:
            if self.relay.rate <= 0:
                self.relay.later(self.relay.back.sendto, data)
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
            self.relay.later(self.relay.front.sendto, data, self.relay.client)

    def error_received(self, exc):
        pass


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", type=int, required=True)
    ap.add_argument("--loss", type=float, default=0.1)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--rate", type=float, default=0.0)
    ap.add_argument("--delay", type=float, default=0.0)
    ap.add_argument("--drop-handshake", type=float, default=0.0)
    args = ap.parse_args()
    loop = asyncio.get_running_loop()
    relay = Relay(("127.0.0.1", args.target), args.loss, random.Random(args.seed), args.rate, args.delay,
                  args.drop_handshake)
    await loop.create_datagram_endpoint(lambda: Back(relay), remote_addr=relay.target)
    front, _ = await loop.create_datagram_endpoint(lambda: Front(relay), local_addr=("127.0.0.1", 0))
    print(f"PORT {front.get_extra_info('sockname')[1]}", flush=True)
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
