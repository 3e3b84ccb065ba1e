"""Writes the seed corpus of fuzz_rpc_decode: one valid input per entry point
(the first byte selects it), built with cbor2 from the message layouts, plus
the golden request frame. Run from anywhere; rewrites corpus/fuzz_rpc_decode/.
"""

from pathlib import Path

import cbor2

HERE = Path(__file__).resolve().parent
OUT = HERE / "corpus" / "fuzz_rpc_decode"
ID = bytes.fromhex("00112233445566778899aabbccddeeff")
REGION = [ID, "eu", "Europe", "up"]
VM = [ID, "vm1", "img", 2, "::1", "10.0.0.1", "s", 512, 2, False, "k", ID, "7", "t", 100, -2, "boom", 1, 2,
      REGION, {1: [2]}, ID]
SNAPSHOT = [ID, ID, None, 1, 1024, "m", 1_700_000_000_000]


def frame(method, kind, body):
    name = method.encode()
    return bytes([len(name), kind]) + len(body).to_bytes(4, "little") + name + body


def main():
    golden = {}
    for line in (HERE.parent / "tests" / "wire_vectors.txt").read_text().splitlines():
        if line and not line.startswith("#"):
            name, hexdigits = line.split()
            golden[name] = bytes.fromhex(hexdigits)
    seeds = {
        0: [golden["frame_get_vm"], frame("get_vm", 4, cbor2.dumps([1, ["vm", "x"]])) + frame("", 7, b"")],
        1: [cbor2.dumps([VM])],
        2: [cbor2.dumps([VM])],
        3: [cbor2.dumps([VM]), cbor2.dumps([None])],
        4: [cbor2.dumps([[VM, VM]])],
        5: [cbor2.dumps([True])],
        6: [cbor2.dumps([[REGION]])],
        7: [cbor2.dumps([[SNAPSHOT]])],
        8: [cbor2.dumps([-1, "out", "err"])],
        9: [cbor2.dumps([[["a", 1, 0o644, -1, True]]])],
        10: [cbor2.dumps(["/a", "h\u00e9"])],
        11: [cbor2.dumps([42])],
        12: [cbor2.dumps([[[-5, ID, "stderr", "hi"]]])],
        13: [cbor2.dumps([[[ID, "K", 1, 3, 4]]])],
        14: [cbor2.dumps([1, ["vm", "abc"]]), cbor2.dumps([6, [1500]]), cbor2.dumps([2, None]),
             cbor2.dumps([10, ["m", [[["s", "o", None, None, "k", "m", [["c", "no"]]]], "note"]]])],
    }
    OUT.mkdir(parents=True, exist_ok=True)
    for old in OUT.iterdir():
        old.unlink()
    for selector, inputs in seeds.items():
        for i, payload in enumerate(inputs):
            (OUT / f"{selector:02d}-{i}").write_bytes(bytes([selector]) + payload)


if __name__ == "__main__":
    main()
