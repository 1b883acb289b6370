#!/usr/bin/python3
"""A test sender of the mirroring receiver, written from the wire formats.

It speaks RTSP/1.0 over one TCP connection per scenario and prints what it found as
"name=value" lines, one per fact, for the end-to-end tests to compare:

  airplay_sender.py HOST PORT pair               pair-setup and pair-verify, a keyed SETUP
  airplay_sender.py HOST PORT info OUT_FILE       GET /info, its body kept in OUT_FILE
  airplay_sender.py HOST PORT volume LEVEL        pairs, SETUP, sets the level and reads it back

Senders' requests need Debian's python3-cryptography: run it with /usr/bin/python3.
"""

import hashlib
import os
import plistlib
import socket
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body


class Rtsp:
    """One connection; requests one after another, each reply read whole."""

    def __init__(self, host, port):
        self.host = host
        self.sock = socket.create_connection((host, port), timeout=10)
        self.buffer = b""
        self.cseq = 0

    def close(self):
        self.sock.close()

    def request(self, method, target, body=b"", headers=None):
        self.cseq += 1
        lines = [f"{method} {target} RTSP/1.0", f"CSeq: {self.cseq}", "User-Agent: VelmarTestSender/1.0"]
        for name, value in (headers or {}).items():
            lines.append(f"{name}: {value}")
        if body:
            lines.append(f"Content-Length: {len(body)}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        return self.read_reply()

    def read_until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed by the receiver")
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(marker)
        return head

    def read_reply(self):
        head = self.read_until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(head[0].split(" ")[1])
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.buffer) < length:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("closed inside a body")
            self.buffer += chunk
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return Reply(status, headers, body)


def derive(label, secret):
    return hashlib.sha512(label + secret).digest()[:16]


class Pairing:
    """The sender's half of pair-setup and pair-verify."""

    def __init__(self, rtsp):
        self.rtsp = rtsp
        self.x25519 = x25519.X25519PrivateKey.generate()
        self.ed25519 = ed25519.Ed25519PrivateKey.generate()
        self.receiver_key = b""
        self.shared = b""

    def setup(self):
        reply = self.rtsp.request("POST", "/pair-setup", os.urandom(32),
                                  {"Content-Type": "application/octet-stream"})
        self.receiver_key = reply.body
        return reply

    def verify(self, flip_bit=None):
        """Both steps; answers the step-1 signature's check and the step-2 reply."""
        own = self.x25519.public_key().public_bytes(*RAW)
        step_one = b"\x01\x00\x00\x00" + own + self.ed25519.public_key().public_bytes(*RAW)
        reply = self.rtsp.request("POST", "/pair-verify", step_one, {"Content-Type": "application/octet-stream"})
        if reply.status != 200 or len(reply.body) != 96:
            return False, reply
        theirs = reply.body[:32]
        self.shared = self.x25519.exchange(x25519.X25519PublicKey.from_public_bytes(theirs))
        stream = Cipher(algorithms.AES(derive(b"Pair-Verify-AES-Key", self.shared)),
                        modes.CTR(derive(b"Pair-Verify-AES-IV", self.shared))).encryptor()
        signature = stream.update(reply.body[32:])
        try:
            ed25519.Ed25519PublicKey.from_public_bytes(self.receiver_key).verify(signature, theirs + own)
            signed = True
        except (InvalidSignature, ValueError):
            signed = False
        encrypted = bytearray(stream.update(self.ed25519.sign(own + theirs)))
        if flip_bit is not None:
            encrypted[flip_bit // 8] ^= 1 << (flip_bit % 8)
        return signed, self.rtsp.request("POST", "/pair-verify", b"\x00\x00\x00\x00" + bytes(encrypted),
                                         {"Content-Type": "application/octet-stream"})


def report(name, value):
    print(f"{name}={value}", flush=True)


def binary_plist(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY)


def scenario_pair(host, port):
    rtsp = Rtsp(host, port)
    pairing = Pairing(rtsp)
    reply = pairing.setup()
    report("setup_status", reply.status)
    report("setup_key", pairing.receiver_key.hex())
    signed, reply = pairing.verify()
    report("step_one_signature_verifies", signed)
    report("step_two_status", reply.status)
    report("step_two_length", len(reply.body))
    setup = binary_plist({"eiv": bytes(16), "ekey": bytes(72), "timingPort": 0})
    reply = rtsp.request("SETUP", f"rtsp://{host}/4711", setup,
                         {"Content-Type": "application/x-apple-binary-plist"})
    report("keyed_setup_status", reply.status)
    rtsp.close()

    # A refused signature ends the connection.
    rtsp = Rtsp(host, port)
    pairing = Pairing(rtsp)
    pairing.setup()
    _, reply = pairing.verify(flip_bit=32 + 5)
    report("flipped_step_two_status", reply.status)
    rtsp.close()


def scenario_info(host, port, out_file):
    rtsp = Rtsp(host, port)
    reply = rtsp.request("GET", "/info")
    report("info_status", reply.status)
    report("info_content_type", reply.headers.get("content-type", ""))
    with open(out_file, "wb") as out:
        out.write(reply.body)
    if reply.status != 200:
        return
    info = plistlib.loads(reply.body)
    report("info_name", info["name"])
    report("info_pk", info["pk"].hex())
    txt = info["txtAirPlay"]
    fields = []
    while txt:
        fields.append(txt[1:1 + txt[0]].decode())
        txt = txt[1 + txt[0]:]
    report("info_txt", " ".join(fields))
    rtsp.close()


def scenario_volume(host, port, level):
    rtsp = Rtsp(host, port)
    pairing = Pairing(rtsp)
    pairing.setup()
    _, reply = pairing.verify()
    report("step_two_status", reply.status)
    reply = rtsp.request("SETUP", f"rtsp://{host}/4711", binary_plist({}),
                         {"Content-Type": "application/x-apple-binary-plist"})
    report("setup_status", reply.status)
    report("setup_reply", plistlib.loads(reply.body) if reply.body else None)
    parameters = {"Content-Type": "text/parameters"}
    reply = rtsp.request("SET_PARAMETER", f"rtsp://{host}/4711", f"volume: {level}\r\n".encode(), parameters)
    report("set_status", reply.status)
    reply = rtsp.request("GET_PARAMETER", f"rtsp://{host}/4711", b"volume\r\n", parameters)
    report("get", reply.body.decode().strip())
    rtsp.close()


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    host, port, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    scenarios = {"pair": scenario_pair, "info": scenario_info, "volume": scenario_volume}
    scenarios[scenario](host, port, *sys.argv[4:])


if __name__ == "__main__":
    main()
