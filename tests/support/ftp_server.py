#!/usr/bin/python3
"""Loopback FTP server for the tests and benchmarks (pyftpdlib).

Binds 127.0.0.1 on an ephemeral port, serves --root with full write rights to
one user, prints the port on stdout once it accepts connections, and exits when
its stdin closes (so a crashed test never leaves it behind). With --log, every
connection, login and command (PASS masked) is appended to that file, one line
each, flushed at once: "CONNECT", "LOGIN <user>", "CMD <command line>".
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
from pyftpdlib.ioloop import AsyncChat

# pyftpdlib 1.5.7 may unregister a closed channel's descriptor number after
# that number was given to a new connection (two sessions with data
# connections at once): the new one is then never served. In active mode the
# connector of each data connection stays behind once it has handed its
# socket over, and is closed at the session's next PORT, EPRT, PASV, ABOR or
# QUIT, unregistering a number another session's new connection may hold by
# then. A channel only unregisters the number while it is still its own
# (unless --as-shipped).
_del_channel = AsyncChat.del_channel


def _del_own_channel(self, map=None):
    if self._fileno is not None and self.ioloop.socket_map.get(self._fileno) is not self:
        return
    _del_channel(self, map)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--no-mlsd", action="store_true")
    parser.add_argument("--perm", default="elradfmwMT")
    parser.add_argument("--deletes-allowed", type=int, default=-1)
    parser.add_argument("--undeletable", default="")
    parser.add_argument("--receive-rate", type=int, default=0)
    parser.add_argument("--send-rate", type=int, default=0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--fold-case", action="store_true")
    parser.add_argument("--as-shipped", action="store_true")
    parser.add_argument("--passive-only", action="store_true")
    args = parser.parse_args()
    if not args.as_shipped:
        AsyncChat.del_channel = _del_own_channel

    log = open(args.log, "a", buffering=1, encoding="utf-8") if args.log else None
    lock = threading.Lock()

    def write_log(text):
        if log:
            with lock:
                log.write(text + "\n")
                log.flush()

    class Handler(FTPHandler):
        def on_connect(self):
            write_log("CONNECT")

        def on_login(self, username):
            write_log("LOGIN " + username)

        def pre_process_command(self, line, cmd, arg):
            write_log("CMD " + ("PASS ****" if cmd == "PASS" else line))
            return super().pre_process_command(line, cmd, arg)

    # --deletes-allowed N: the first N DELE and RMD commands are served, every
    # later one is refused. --undeletable NAME: DELE and RMD of any path whose
    # last element is NAME are refused.
    deletes_left = [args.deletes_allowed]

    def limited(serve):
        def handler(self, path):
            if args.undeletable and os.path.basename(path) == args.undeletable:
                self.respond("550 In use.")
                return None
            if deletes_left[0] == 0:
                self.respond("550 No more deletes.")
                return None
            if deletes_left[0] > 0:
                deletes_left[0] -= 1
            return serve(self, path)
        return handler

    if args.deletes_allowed >= 0 or args.undeletable:
        Handler.ftp_DELE = limited(FTPHandler.ftp_DELE)
        Handler.ftp_RMD = limited(FTPHandler.ftp_RMD)

    # --receive-rate N: uploads are taken at N bytes a second at most (a
    # projector slower than the network). --send-rate N: downloads (and
    # listings) are sent at N bytes a second at most.
    if args.receive_rate > 0 or args.send_rate > 0:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.receive_rate
            write_limit = args.send_rate
        Handler.dtp_handler = Throttled

    # --passive-only: PORT and EPRT are refused, as behind a firewall that
    # lets no connection from the server to the client through.
    if args.passive_only:
        def refuse_active(self, line):
            self.respond("500 Active mode is not available here.")
        Handler.ftp_PORT = refuse_active
        Handler.ftp_EPRT = refuse_active

    if args.no_mlsd:
        Handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items()
                              if k not in ("MLSD", "MLST")}

    # --fold-case: every element of a path names what the folder holds under
    # that name in any case, as a memory card's file system does.
    if args.fold_case:
        class FoldingFS(AbstractedFS):
            def ftp2fs(self, ftppath):
                path = super().ftp2fs(ftppath)
                root = os.path.realpath(self.root)
                rel = os.path.relpath(path, root)
                if rel == ".":
                    return path
                real = root
                for part in rel.split(os.sep):
                    try:
                        names = os.listdir(real)
                    except OSError:
                        names = []
                    same = [n for n in names if n.lower() == part.lower()]
                    real = os.path.join(real, part if part in names or not same else same[0])
                return real
        Handler.abstracted_fs = FoldingFS

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=args.perm)
    Handler.authorizer = authorizer
    Handler.banner = "kestrel test server ready"
    Handler.permit_foreign_addresses = False
    Handler.timeout = 120
    # pyftpdlib answers a wrong password only after 3 s by default; tests use
    # short reply timeouts.
    Handler.auth_failed_timeout = 0.1
    logging.basicConfig(level=logging.WARNING)

    server = FTPServer(("127.0.0.1", args.port), Handler)
    server.max_cons = 64

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(1):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.socket.getsockname()[1], flush=True)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
