#!/usr/bin/python3
"""A test sender of the mirroring receiver, written from the wire formats.

It speaks RTSP/1.0 over one TCP connection per scenario and prints what it found as
"name=value" lines, one per fact, for the end-to-end tests to compare:

  airplay_sender.py HOST PORT pair               pair-setup and pair-verify, a keyed SETUP
  airplay_sender.py HOST PORT info OUT_FILE       GET /info, its body kept in OUT_FILE
  airplay_sender.py HOST PORT volume LEVEL        pairs, SETUP, sets the level and reads it back
  airplay_sender.py HOST PORT stream KEY_FILE CONTROL_DIR H264_FILE [ELD_FILE]
                                                 a keyed SETUP, then the screen (and the sound) streamed;
                                                 see scenario_stream for its steps

Senders' requests need Debian's python3-cryptography: run it with /usr/bin/python3.
"""

import hashlib
import os
import plistlib
import socket
import struct
import sys
import threading
import time

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.keywrap import aes_key_wrap

RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw

# Seconds from 1900, where NTP times count from, to 1970.
NTP_EPOCH = 2208988800
HEADER_SIZE = 128
VIDEO, CODEC_CONFIGURATION, HEARTBEAT = 0, 1, 2
AUDIO_STREAM, MIRROR_STREAM = 96, 110
# Every step waits for the receiver at most this long, for the test's next step much longer: the
# test may wait minutes for a loaded machine, and always lets the sender end at its own end.
STEP_LIMIT = 60
TEST_STEP_LIMIT = 600
SAMPLES_PER_FRAME = 480


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body


class Rtsp:
    """One connection; requests one after another, each reply read whole."""

    def __init__(self, host, port):
        self.host = host
        # A SETUP waits for the window, which a loaded machine may take long to make.
        self.sock = socket.create_connection((host, port), timeout=STEP_LIMIT)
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


REPORT_LOCK = threading.Lock()


def report(name, value):
    # The streams' threads report too: one line at a time.
    with REPORT_LOCK:
        sys.stdout.write(f"{name}={value}\n")
        sys.stdout.flush()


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


def ntp_now():
    now = time.time() + NTP_EPOCH
    seconds = int(now)
    return seconds, int((now - seconds) * (1 << 32)) & 0xFFFFFFFF


def ntp_bytes(seconds_and_fraction):
    return struct.pack(">II", *seconds_and_fraction)


def wait_for(control_dir, *names):
    """Blocks until the test creates one of CONTROL_DIR/names; the first of them that is there."""
    deadline = time.monotonic() + TEST_STEP_LIMIT
    while True:
        for name in names:
            if os.path.exists(os.path.join(control_dir, name)):
                return name
        if time.monotonic() > deadline:
            raise SystemExit(f"the test never asked for {' or '.join(names)}")
        time.sleep(0.02)


class Background:
    """A thread that repeats a step until stopped."""

    def __init__(self, step, period):
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.run, args=(step, period), daemon=True)
        self.thread.start()

    def run(self, step, period):
        while not self.stopped.is_set():
            step()
            self.stopped.wait(period)

    def stop(self):
        self.stopped.set()
        self.thread.join()


class TimingReplier:
    """Answers the receiver's timing requests with this machine's clock."""

    def __init__(self, host):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.replies = 0
        self.worker = Background(self.answer, 0)

    def answer(self):
        try:
            request, source = self.sock.recvfrom(128)
        except socket.timeout:
            return
        received = ntp_now()
        if self.replies == 0:
            well_formed = len(request) == 32 and request[:4] == b"\x80\xd2\x00\x07" and request[4:24] == bytes(20)
            report("timing_request_format", "ok" if well_formed else request.hex())
        if len(request) < 32:
            return
        reply = b"\x80\xd3\x00\x07" + bytes(4) + request[24:32] + ntp_bytes(received) + ntp_bytes(ntp_now())
        self.sock.sendto(reply, source)
        self.replies += 1
        report("timing_replies", self.replies)

    def stop(self):
        self.worker.stop()
        self.sock.close()


def nal_units(annex_b):
    """The units of an Annex B stream, without their start codes."""
    units = []
    for part in annex_b.split(b"\x00\x00\x01"):
        # A four-byte start code leaves its first zero behind the unit before.
        part = part.rstrip(b"\x00")
        if part:
            units.append(part)
    return units


def access_units(annex_b):
    """The parameter sets (sequence, picture) and the pictures, each the units up to its slice."""
    parameter_sets, pictures, pending = [], [], []
    for unit in nal_units(annex_b):
        kind = unit[0] & 0x1F
        if kind in (7, 8):
            parameter_sets.append(unit)
            continue
        pending.append(unit)
        if kind in (1, 5):
            pictures.append(pending)
            pending = []
    return parameter_sets, pictures


def codec_configuration(sps, pps):
    """The decoder configuration record that carries one sequence and one picture parameter set."""
    return (bytes([1, sps[1], sps[2], sps[3], 0xFF, 0xE1]) + struct.pack(">H", len(sps)) + sps + b"\x01" +
            struct.pack(">H", len(pps)) + pps)


def stream_base_key(session_key, shared):
    """What both streams' keys come from: the session key and the secret of pair-verify."""
    return derive(b"", session_key + shared)


def mirror_keys(session_key, shared, stream_id):
    base = stream_base_key(session_key, shared)
    return (derive(b"AirPlayStreamKey" + str(stream_id).encode(), base),
            derive(b"AirPlayStreamIV" + str(stream_id).encode(), base))


class MirrorConnection:
    """The screen's TCP connection: 128-byte headers, video encrypted with one keystream throughout."""

    def __init__(self, host, port, key, iv):
        self.sock = socket.create_connection((host, port), timeout=10)
        self.cipher = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
        self.lock = threading.Lock()
        self.heartbeats = None

    def send(self, kind, payload=b""):
        seconds, fraction = ntp_now()
        header = struct.pack("<IHHQ", len(payload), kind, 0, (seconds << 32) | fraction) + bytes(HEADER_SIZE - 16)
        with self.lock:
            self.sock.sendall(header + payload)

    def send_picture(self, units):
        plain = b"".join(struct.pack(">I", len(unit)) + unit for unit in units)
        self.send(VIDEO, self.cipher.update(plain))
        return len(plain)

    def keep_alive(self):
        """Heartbeats twice a second: they hand over the last picture and keep the connection's deadline away."""
        def beat():
            try:
                self.send(HEARTBEAT)
            except OSError:
                pass
        self.heartbeats = Background(beat, 0.5)

    def stop_heartbeats(self):
        if self.heartbeats:
            self.heartbeats.stop()
            self.heartbeats = None

    def wait_closed(self):
        """True when the receiver closes the connection within the step limit."""
        self.stop_heartbeats()
        self.sock.settimeout(STEP_LIMIT)
        try:
            while self.sock.recv(4096):
                pass
            return True
        except socket.timeout:
            return False
        except OSError:
            return True


def eld_frames(path):
    """The fixture's access units: each behind its size, 16 bits little-endian."""
    with open(path, "rb") as source:
        data = source.read()
    frames = []
    while data:
        size = struct.unpack("<H", data[:2])[0]
        frames.append(data[2:2 + size])
        data = data[2 + size:]
    return frames


class AudioSender:
    """RTP packets of the sound on the data port, syncs and resent packets from the sender's control port."""

    FIRST_SEQUENCE = 65500  # the numbers wrap during the stream
    FIRST_TIME = 0xFFFF0000  # and so do the RTP times

    def __init__(self, host, key, iv, lost_once, never_sent):
        self.host = host
        self.key = key
        self.iv = iv
        self.lost_once = lost_once
        self.never_sent = never_sent
        self.control = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.control.bind((host, 0))
        self.control.settimeout(0.1)
        self.data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.packets = {}
        self.resent = set()
        self.next_index = 0
        self.receiver_control = None
        self.receiver_data = None
        self.lock = threading.Lock()
        self.listener = None
        self.syncs = None

    @property
    def control_port(self):
        return self.control.getsockname()[1]

    def start(self, data_port, control_port):
        self.receiver_data = (self.host, data_port)
        self.receiver_control = (self.host, control_port)
        self.listener = Background(self.answer_resend, 0)
        self.syncs = Background(self.sync, 0.25)

    def packet(self, index, payload):
        """Whole 16-byte blocks encrypted, each packet from the same IV; the tail in clear."""
        sequence = (self.FIRST_SEQUENCE + index) & 0xFFFF
        timestamp = (self.FIRST_TIME + index * SAMPLES_PER_FRAME) & 0xFFFFFFFF
        whole = len(payload) // 16 * 16
        encryptor = Cipher(algorithms.AES(self.key), modes.CBC(self.iv)).encryptor()
        body = encryptor.update(payload[:whole]) + encryptor.finalize() + payload[whole:]
        return sequence, struct.pack(">BBHII", 0x80, 0xE0 if index == 0 else 0x60, sequence, timestamp, 0x5645) + body

    def send_frames(self, frames, skipped, pause):
        """Sends each frame but the skipped ones (by index), `pause` seconds apart; the next index."""
        for payload in frames:
            with self.lock:
                sequence, packet = self.packet(self.next_index, payload)
                self.packets[sequence] = packet
                index = self.next_index
                self.next_index += 1
            if index not in skipped:
                self.data.sendto(packet, self.receiver_data)
            time.sleep(pause)

    def send_last(self):
        with self.lock:
            packet = self.packets[(self.FIRST_SEQUENCE + self.next_index - 1) & 0xFFFF]
        self.data.sendto(packet, self.receiver_data)

    def sync(self):
        with self.lock:
            now = (self.FIRST_TIME + self.next_index * SAMPLES_PER_FRAME) & 0xFFFFFFFF
        latency = 11025
        datagram = (b"\x90\xd4\x00\x07" + struct.pack(">I", (now + latency) & 0xFFFFFFFF) + ntp_bytes(ntp_now()) +
                    struct.pack(">I", now))
        try:
            self.control.sendto(datagram, self.receiver_control)
        except OSError:
            pass

    def answer_resend(self):
        try:
            request, _ = self.control.recvfrom(64)
        except (socket.timeout, OSError):
            return
        if len(request) != 8 or request[:2] != b"\x80\xd5":
            report("unexpected_control_datagram", request.hex())
            return
        first, count = struct.unpack(">HH", request[4:8])
        for sequence in ((first + n) & 0xFFFF for n in range(count)):
            with self.lock:
                packet = self.packets.get(sequence)
            if packet is None or sequence in self.never_sent:
                continue
            self.control.sendto(b"\x80\xd6" + request[2:4] + packet, self.receiver_control)
            if sequence not in self.resent:
                self.resent.add(sequence)
                report("lost_once_resent" if sequence in self.lost_once else "also_resent", sequence)

    def stop(self):
        for worker in (self.syncs, self.listener):
            if worker:
                worker.stop()
        self.control.close()
        self.data.close()


def keyed_setup(rtsp, host, pairing, key_file, timing_port):
    """SETUP with the stream key wrapped as the receiver's test key step reads it; the session key, eiv and reply."""
    with open(key_file, "rb") as source:
        test_key = source.read()
    session_key = os.urandom(16)
    eiv = os.urandom(16)
    ekey = aes_key_wrap(test_key, session_key) + bytes(48)
    reply = rtsp.request("SETUP", f"rtsp://{host}/4711", binary_plist({"eiv": eiv, "ekey": ekey, "timingPort": timing_port}),
                         {"Content-Type": "application/x-apple-binary-plist"})
    return session_key, eiv, reply


def setup_stream(rtsp, host, element):
    reply = rtsp.request("SETUP", f"rtsp://{host}/4711", binary_plist({"streams": [element]}),
                         {"Content-Type": "application/x-apple-binary-plist"})
    streams = plistlib.loads(reply.body).get("streams", [{}]) if reply.status == 200 else [{}]
    return reply.status, streams[0]


def teardown(rtsp, host, stream_type):
    return rtsp.request("TEARDOWN", f"rtsp://{host}/4711", binary_plist({"streams": [{"type": stream_type}]}),
                        {"Content-Type": "application/x-apple-binary-plist"}).status


def stream_pictures(mirror, pictures):
    """Each picture behind its lengths, a heartbeat with a payload after it; the count of pictures that
    ended off a keystream block."""
    off_block = 0
    for number, units in enumerate(pictures):
        off_block += mirror.send_picture(units) % 16 != 0
        # A heartbeat with a payload between pictures: read and dropped, the keystream untouched.
        mirror.send(HEARTBEAT, bytes(number % 7))
    mirror.keep_alive()
    return off_block


def resume_screen(rtsp, host, session_key, shared, parameter_sets, h264_file):
    """The screen's stream set up again after its TEARDOWN, without pairing or a keyed SETUP again: a new
    connection id, so a keystream of its own from the session's keys; the pictures of H264_FILE without
    parameter sets, which the receiver's decoder has kept. The new connection."""
    stream_id = 1234567890123456789
    status, element = setup_stream(rtsp, host, {"type": MIRROR_STREAM, "streamConnectionID": stream_id})
    report("resumed_setup_status", status)
    with open(h264_file, "rb") as source:
        resumed_sets, pictures = access_units(source.read())
    report("resumed_parameter_sets_same", resumed_sets[:2] == parameter_sets[:2])
    mirror = MirrorConnection(host, element["dataPort"], *mirror_keys(session_key, shared, stream_id))
    stream_pictures(mirror, pictures)
    report("resumed_video_sent", len(pictures))
    return mirror


def scenario_stream(host, port, key_file, control_dir, h264_file, eld_file=None):
    """The screen, then (with ELD_FILE) the sound, each step reported; between steps the sender waits for
    the test's files in CONTROL_DIR: "teardown-audio" (with ELD_FILE), "teardown-video", then either
    "resume-video" (the screen set up again with the pictures of CONTROL_DIR/resumed.h264) and "close",
    or "close" at once."""
    rtsp = Rtsp(host, port)
    pairing = Pairing(rtsp)
    pairing.setup()
    _, reply = pairing.verify()
    report("step_two_status", reply.status)
    timing = TimingReplier(rtsp.sock.getsockname()[0])
    session_key, eiv, reply = keyed_setup(rtsp, host, pairing, key_file, timing.port)
    report("keyed_setup_status", reply.status)
    if reply.status != 200:
        raise SystemExit("the keyed SETUP failed")
    answered = plistlib.loads(reply.body)
    report("event_port_is_rtsp_port", answered.get("eventPort") == port)

    stream_id = 6789012345678901234
    status, element = setup_stream(rtsp, host, {"type": MIRROR_STREAM, "streamConnectionID": stream_id})
    report("mirror_setup_status", status)
    with open(h264_file, "rb") as source:
        parameter_sets, pictures = access_units(source.read())
    mirror = MirrorConnection(host, element["dataPort"], *mirror_keys(session_key, pairing.shared, stream_id))
    mirror.send(CODEC_CONFIGURATION, codec_configuration(*parameter_sets[:2]))
    report("payloads_off_block", stream_pictures(mirror, pictures))
    report("video_sent", len(pictures))

    reply = rtsp.request("SET_PARAMETER", f"rtsp://{host}/4711", b"volume: -15\r\n", {"Content-Type": "text/parameters"})
    report("volume_status", reply.status)

    audio = None
    if eld_file:
        frames = eld_frames(eld_file)
        # Frame 40 is lost once and sent again on request; frame 100 is never sent.
        lost_once, never_sent = 40, 100
        audio = AudioSender(host, stream_base_key(session_key, pairing.shared), eiv,
                            {(AudioSender.FIRST_SEQUENCE + lost_once) & 0xFFFF},
                            {(AudioSender.FIRST_SEQUENCE + never_sent) & 0xFFFF})
        status, element = setup_stream(rtsp, host, {"type": AUDIO_STREAM, "controlPort": audio.control_port})
        report("audio_setup_status", status)
        audio.start(element["dataPort"], element["controlPort"])
        audio.sync()
        audio.send_frames(frames, {lost_once, never_sent}, 0.005)
        # Nothing behind the last packet would show it lost: it goes again, a late copy when it came.
        time.sleep(0.5)
        audio.send_last()
        report("lost_once", (AudioSender.FIRST_SEQUENCE + lost_once) & 0xFFFF)
        report("audio_sent", len(frames))
        wait_for(control_dir, "teardown-audio")
        report("audio_teardown_status", teardown(rtsp, host, AUDIO_STREAM))
        # Sound after the teardown: the sockets it went to are closed.
        audio.send_frames(frames, set(), 0.005)
        report("audio_after_teardown_sent", len(frames))

    wait_for(control_dir, "teardown-video")
    report("video_teardown_status", teardown(rtsp, host, MIRROR_STREAM))
    report("mirror_connection_closed", mirror.wait_closed())
    if wait_for(control_dir, "resume-video", "close") == "resume-video":
        mirror = resume_screen(rtsp, host, session_key, pairing.shared, parameter_sets,
                               os.path.join(control_dir, "resumed.h264"))
        wait_for(control_dir, "close")
    rtsp.close()
    mirror.stop_heartbeats()
    if audio:
        audio.stop()
    timing.stop()
    report("closed", True)


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    host, port, scenario = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    scenarios = {"pair": scenario_pair, "info": scenario_info, "volume": scenario_volume, "stream": scenario_stream}
    scenarios[scenario](host, port, *sys.argv[4:])


if __name__ == "__main__":
    main()
