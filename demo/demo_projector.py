#!/usr/bin/python3
"""A projector stand-in on loopback for trying Kestrel without a projector.

Starts, all on 127.0.0.1:
  - an FTP server (pyftpdlib) over a sample tree in <workdir>/projector
    (DCIM with a few generated images and a subfolder, some .txt files, the
    RAM folder with slot 1 assigned), user and password "lumenbase";
  - the command-channel peer kestrel_cmdpeer, recording every session state
    it is told to <workdir>/projector-commands.log;
  - optionally a PJLink responder (kestrel_pjlink_responder, UDP and TCP
    4352) so that discovery with the search address 127.0.0.1 finds it;
  - a PJLink Class 1 projector (--pjlink-status-port, 4353; 0 = any free
    port) with the password --pjlink-password ("lumenbase"; "" for none): it
    warms up for a few seconds after "POWR 1" (ERR3 to input and mute
    meanwhile) and cools down after "POWR 0", its lamp gains an hour every
    ten seconds it is lit, and it reports a temperature error while the file
    <workdir>/projector-error exists or after a SIGUSR1 (a second one clears
    it).

Runs until SIGINT or SIGTERM, then stops everything it started. Once all is
listening, the ports are written to --ready-file as shell assignments
(ftp_port=..., cmd_port=..., pjlink_port=..., pjlink_status_port=...).
"""
import argparse
import hashlib
import os
import secrets
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

HOST = "127.0.0.1"
USER = PASSWORD = "lumenbase"


def png_bytes(width, height, pixel):
    """A valid RGB PNG; pixel(x, y) gives (r, g, b)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # filter type: none
        for x in range(width):
            raw.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def bmp_bytes(width, height, pixel):
    """A valid 24-bit uncompressed BMP; rows bottom-up, padded to 4 bytes."""
    row_size = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row.extend((b, g, r))
        row.extend(b"\0" * (row_size - len(row)))
        pixels.extend(row)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return header + info + pixels


def gradient(seed):
    def pixel(x, y):
        return ((x * 4 + seed * 40) % 256, (y * 5 + seed * 90) % 256, (x + y + seed * 60) % 256)
    return pixel


def make_sample_tree(root):
    """Creates the sample tree once; an existing tree (with the user's
    uploads) is left as it is."""
    if os.path.isdir(root):
        return
    files = {
        "DCIM/IMG_0001.png": png_bytes(64, 48, gradient(1)),
        "DCIM/IMG_0002.png": png_bytes(64, 48, gradient(2)),
        "DCIM/IMG_0003.bmp": bmp_bytes(64, 48, gradient(3)),
        "DCIM/notes.txt": b"Pictures for the morning session.\r\n",
        "DCIM/Holiday/IMG_0101.png": png_bytes(80, 60, gradient(4)),
        "DCIM/Holiday/IMG_0102.bmp": bmp_bytes(80, 60, gradient(5)),
        "DCIM/Holiday/captions.txt": b"IMG_0101 Harbour\r\nIMG_0102 Lighthouse\r\n",
        "readme.txt": b"Demo projector: files put here stay between runs.\r\n",
        # Slot 1 shows the first picture: a slot file holds one projector
        # path, without a line end.
        "RAM/pVIEWinfo1.txt": b"/DCIM/IMG_0001.png",
    }
    for name, data in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def port_is_free(port, kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        if kind == socket.SOCK_STREAM:
            # As the servers bind: connections of an earlier run still in
            # TIME_WAIT do not make the port taken.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((HOST, port))
            return True
        except OSError:
            return False


class DemoPjlink:
    """The state of the demo's PJLink Class 1 projector, shared by its
    connections."""

    LAMP_SECONDS_PER_HOUR = 10
    INPUTS = "11 12 31 32"

    def __init__(self, password, error_file, warmup=5.0, cooldown=3.0):
        self.password = password
        self.error_file = error_file
        self.warmup = warmup
        self.cooldown = cooldown
        self.lock = threading.Lock()
        self.power = 1  # 0 standby, 1 on, 2 cooling, 3 warming up
        self.since = time.monotonic()
        self.lamp_hours = 1200.0
        self.input = "31"
        self.mute = "30"
        self.error_signalled = False

    def toggle_error(self, *_):
        self.error_signalled = not self.error_signalled
        print(f"demo projector: temperature error {'on' if self.error_signalled else 'off'}",
              flush=True)

    def _settle(self):
        """Ends a warm-up or cool-down whose time is up; lock held."""
        now = time.monotonic()
        if self.power == 3 and now - self.since >= self.warmup:
            self.power, self.since = 1, self.since + self.warmup
        elif self.power == 2 and now - self.since >= self.cooldown:
            self.power, self.since = 0, self.since + self.cooldown

    def _hours(self):
        lit = self.power == 1
        extra = (time.monotonic() - self.since) / self.LAMP_SECONDS_PER_HOUR if lit else 0
        return int(self.lamp_hours + extra)

    def _switch(self, on):
        if (on and self.power in (1, 3)) or (not on and self.power in (0, 2)):
            return "OK"
        if self.power in (2, 3):
            return "ERR3"
        if self.power == 1:  # the lamp keeps the hours it was lit
            self.lamp_hours += (time.monotonic() - self.since) / self.LAMP_SECONDS_PER_HOUR
        self.power, self.since = (3 if on else 2), time.monotonic()
        return "OK"

    def answer(self, command, parameter):
        with self.lock:
            self._settle()
            query = parameter == "?"
            if command == "POWR":
                if query:
                    return str(self.power)
                return self._switch(parameter == "1") if parameter in ("0", "1") else "ERR2"
            if command in ("INPT", "AVMT"):
                if self.power != 1:
                    return "ERR3"
                if query:
                    return self.input if command == "INPT" else self.mute
                if command == "INPT" and parameter in self.INPUTS.split():
                    self.input = parameter
                    return "OK"
                if command == "AVMT" and parameter in ("10", "11", "20", "21", "30", "31"):
                    self.mute = parameter
                    return "OK"
                return "ERR2"
            if not query:
                return "ERR2"
            if command == "ERST":
                error = self.error_signalled or os.path.exists(self.error_file)
                return "002000" if error else "000000"
            if command == "LAMP":
                return f"{self._hours()} {1 if self.power == 1 else 0}"
            return {"NAME": "Demo projector", "INF1": "Kestrel", "INF2": "Demo projector",
                    "INFO": "DEMO-0001", "CLSS": "1", "INST": self.INPUTS}.get(command, "ERR1")


class PjlinkHandler(socketserver.BaseRequestHandler):
    """One PJLink connection: greeting, the password's digest with the first
    command when one is set, then "%1CMD param" lines answered one by one.
    Closed after 30 s without a command, as projectors do."""

    def handle(self):
        state = self.server.state
        sock = self.request
        sock.settimeout(30)
        random = secrets.token_hex(4)
        sock.sendall(f"PJLINK 1 {random}\r".encode() if state.password else b"PJLINK 0\r")
        digest = hashlib.md5((random + state.password).encode()).hexdigest().encode()
        authenticated = not state.password
        pending = b""
        while True:
            try:
                data = sock.recv(512)
            except OSError:
                return
            if not data:
                return
            pending += data
            if b"\r" not in pending and len(pending) > 512:
                return
            while b"\r" in pending:
                line, pending = pending.split(b"\r", 1)
                line = line.lstrip(b"\n")
                if not authenticated:
                    if line[:32] != digest:
                        sock.sendall(b"PJLINK ERRA\r")
                        return
                    authenticated, line = True, line[32:]
                if len(line) < 6 or line[:1] != b"%":
                    continue
                head = line[:6].decode("ascii", "replace")
                if head[1] != "1":
                    sock.sendall(f"{head}=ERR1\r".encode())
                    continue
                parameter = line[7:].decode("ascii", "replace")
                value = state.answer(head[2:6].upper(), parameter)
                sock.sendall(f"{head}={value}\r".encode())


class PjlinkServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, state):
        self.state = state
        super().__init__((HOST, port), PjlinkHandler)


def start_helper(args, name):
    """Starts a helper program and waits for its "listening ..." line."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    if not line.startswith("listening "):
        proc.wait()
        raise RuntimeError(f"{name} did not start")
    return proc, line.split()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", default=os.path.join(here, "run"))
    parser.add_argument("--bin-dir", required=True, help="folder with kestrel_cmdpeer")
    parser.add_argument("--ftp-port", type=int, default=2121, help="0: any free port")
    parser.add_argument("--cmd-port", type=int, default=9715, help="0: any free port")
    parser.add_argument("--extra-cmd-port", type=int, default=0,
                        help="a second command-channel port, where it can be bound (0: none)")
    parser.add_argument("--pjlink-port", type=int, default=4352, help="0: no PJLink responder")
    parser.add_argument("--pjlink-status-port", type=int, default=4353,
                        help="PJLink Class 1 status and control (0: any free port)")
    parser.add_argument("--pjlink-password", default=PASSWORD,
                        help='the PJLink password ("" for none)')
    parser.add_argument("--warmup-seconds", type=float, default=5.0)
    parser.add_argument("--cooldown-seconds", type=float, default=3.0)
    parser.add_argument("--ready-file")
    args = parser.parse_args()

    root = os.path.join(args.workdir, "projector")
    make_sample_tree(root)

    helpers = []  # started programs, stopped on the way out

    # SIGTERM ends serve_forever like Ctrl+C does, through the finally below.
    def leave(*_):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)
    try:
        serve(args, root, helpers)
    finally:
        for proc in helpers:
            if proc.poll() is None:
                proc.terminate()
        for proc in helpers:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def serve(args, root, helpers):
    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Demo projector ready."
    ftp_port = args.ftp_port if args.ftp_port and port_is_free(args.ftp_port) else 0
    server = FTPServer((HOST, ftp_port), handler)
    ftp_port = server.socket.getsockname()[1]

    cmd_port = args.cmd_port if args.cmd_port and port_is_free(args.cmd_port) else 0
    peer, words = start_helper(
        [os.path.join(args.bin_dir, "kestrel_cmdpeer"), "--port", str(cmd_port),
         "--record", os.path.join(args.workdir, "projector-commands.log")], "kestrel_cmdpeer")
    helpers.append(peer)
    cmd_port = int(words[1].rsplit(":", 1)[1])
    # A projector registered by hand gets the add dialog's default command
    # port, 23: answer there too when this user may listen on it, so that such
    # an entry reaches the demo as well. Both peers record into the same log.
    extra = args.extra_cmd_port
    if extra and extra != cmd_port and port_is_free(extra):
        try:
            extra_peer, _ = start_helper(
                [os.path.join(args.bin_dir, "kestrel_cmdpeer"), "--port", str(extra),
                 "--record", os.path.join(args.workdir, "projector-commands.log")],
                "kestrel_cmdpeer")
            helpers.append(extra_peer)
        except RuntimeError:
            print(f"demo projector: no command channel on port {extra}", file=sys.stderr)

    pjlink_port = 0
    if args.pjlink_port:
        if port_is_free(args.pjlink_port) and port_is_free(args.pjlink_port, socket.SOCK_DGRAM):
            responder, _ = start_helper(
                [os.path.join(args.bin_dir, "kestrel_pjlink_responder"), "--name",
                 "Demo projector", "--udp-port", str(args.pjlink_port), "--tcp-port",
                 str(args.pjlink_port)], "kestrel_pjlink_responder")
            helpers.append(responder)
            pjlink_port = args.pjlink_port
        else:
            print(f"demo projector: port {args.pjlink_port} is taken; discovery will not "
                  "find the demo", file=sys.stderr)

    state = DemoPjlink(args.pjlink_password, os.path.join(args.workdir, "projector-error"),
                       warmup=args.warmup_seconds, cooldown=args.cooldown_seconds)
    signal.signal(signal.SIGUSR1, state.toggle_error)
    status_port = args.pjlink_status_port
    pjlink = PjlinkServer(status_port if status_port and port_is_free(status_port) else 0, state)
    status_port = pjlink.server_address[1]
    threading.Thread(target=pjlink.serve_forever, daemon=True).start()

    print(f"demo projector: FTP {HOST}:{ftp_port} (user {USER}), command channel "
          f"{HOST}:{cmd_port}, PJLink {pjlink_port or 'off'}, PJLink Class 1 "
          f"{HOST}:{status_port} (password {args.pjlink_password or 'none'}), files in {root}",
          flush=True)
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"ftp_port={ftp_port}\ncmd_port={cmd_port}\npjlink_port={pjlink_port}\n"
                    f"pjlink_status_port={status_port}\n")
        os.replace(tmp, args.ready_file)
    try:
        server.serve_forever(handle_exit=False)
    finally:
        pjlink.shutdown()
        pjlink.server_close()
        server.close_all()


if __name__ == "__main__":
    main()
