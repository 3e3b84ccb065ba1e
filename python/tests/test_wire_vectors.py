"""The golden request encodings, decoded by an independent CBOR library.

The C++ suite checks that the SDK writes exactly these bytes; this checks
that the bytes mean what the message layouts say.
"""

from pathlib import Path

import cbor2
import pytest

VECTORS = Path(__file__).resolve().parents[2] / "rpc" / "tests" / "wire_vectors.txt"
ID = bytes.fromhex("00112233445566778899aabbccddeeff")

EXPECTED = {
    "get_request": [ID],
    "id_request": [ID],
    "create_request_defaults": ["img", None, None, None, None, True, "r", False],
    "create_request_all": ["img", "n", None, None, False, False, "eu", True],
    "list_request": [None, False],
    "list_request_status": [2, False],
    "empty": [],
    "logs_request_limit": [ID, 100],
    "logs_request_since": [ID, 10, -5],
    "logs_request_stream": [ID, 10, None, "stderr"],
    "logs_request_since_stream": [ID, 10, 1_700_000_000_000, "stdout"],
    "vm_request": [ID, ["ls", "-l"]],
    "vm_request_working_dir": [ID, ["ls", "-l"], "/tmp"],
    "vm_request_empty_command": [ID, []],
    "vm_fs_list_request": [ID, "/a"],
    "vm_fs_read_request": [ID, "/a"],
    "vm_fs_write_request": [ID, "/a", "hi"],
    "vm_fs_write_request_mode": [ID, "/a", "hi", 0o644],
    "set_key_value_request": [ID, "K", "v"],
    "list_key_values_request": [ID],
    "delete_key_value_request": [ID, "K"],
}


def load_vectors():
    vectors = {}
    for line in VECTORS.read_text().splitlines():
        if line and not line.startswith("#"):
            name, hexdigits = line.split()
            vectors[name] = bytes.fromhex(hexdigits)
    return vectors


VECTOR_BYTES = load_vectors()


def test_every_vector_has_an_expectation():
    assert set(VECTOR_BYTES) == set(EXPECTED) | {"frame_get_vm"}


@pytest.mark.parametrize("name", sorted(EXPECTED))
def test_vector_decodes_to_expected_structure(name):
    data = VECTOR_BYTES[name]
    assert cbor2.loads(data) == EXPECTED[name]
    # Preferred serialization: re-encoding gives the same bytes.
    assert cbor2.dumps(EXPECTED[name]) == data


def test_get_vm_frame():
    frame = VECTOR_BYTES["frame_get_vm"]
    assert len(frame) == 30
    method_len, kind = frame[0], frame[1]
    body_len = int.from_bytes(frame[2:6], "little")
    assert (method_len, kind, body_len) == (6, 1, 18)
    assert frame[6:12] == b"get_vm"
    assert cbor2.loads(frame[12:]) == [ID]
    assert len(frame) == 6 + method_len + body_len
