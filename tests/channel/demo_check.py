#!/usr/bin/python3
"""Runs demo/run_demo.sh end to end without a display: a stand-in for the
program checks, from inside the demo, what the real program would meet (the
working folder, the registered projector, its settings, the FTP tree, the
command channel); afterwards the demo projector must be gone.

  demo_check.py --repo <source dir> --bin-dir <folder with kestrel_cmdpeer>
"""
import argparse
import configparser
import ftplib
import os
import socket
import subprocess
import sys
import tempfile

OTHER = ["Hall 1", "127.0.0.1:2100", "u", "p", "23", "1", "x"]


def fail(text):
    print("FAIL:", text, file=sys.stderr)
    sys.exit(1)


def as_program():
    """Runs in place of the program, in the demo's working folder."""
    cwd = os.getcwd()
    with open("QORINUSRINF") as f:
        lines = f.read().splitlines()
    if len(lines) != 14 or lines[:7] != OTHER:
        fail(f"other record not kept first: {lines}")
    demo = lines[7:]
    if demo[0] != "Demo projector" or demo[2:4] != ["lumenbase", "lumenbase"] or demo[5] != "0":
        fail(f"demo record: {demo}")
    host, port = demo[1].rsplit(":", 1)
    if host != "127.0.0.1" or port == "9999":
        fail(f"demo address not updated: {demo[1]}")

    ini = configparser.ConfigParser(interpolation=None)
    ini.optionxform = str
    ini.read(os.path.join(os.environ["XDG_CONFIG_HOME"],
                          "Local AppWizard-Generated Applications", "Kestrel.conf"))
    if ini.get("discovery", "searchAddress", fallback="") != "127.0.0.1":
        fail("discovery search address not set to 127.0.0.1")
    if ini.get("ftp", "passive", fallback="") != "false":
        fail("existing setting lost")

    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", int(port), timeout=5)
    ftp.login("lumenbase", "lumenbase")
    dcim = ftp.nlst("/DCIM")
    for name in ("IMG_0001.png", "IMG_0003.bmp", "Holiday", "notes.txt"):
        if not any(entry.endswith(name) for entry in dcim):
            fail(f"DCIM lacks {name}: {dcim}")
    ram = ftp.nlst("/RAM")
    if not any(entry.endswith("pVIEWinfo1.txt") for entry in ram):
        fail(f"RAM lacks the slot file: {ram}")
    ftp.quit()

    # One command, as the program sends it with authentication off.
    with socket.create_connection(("127.0.0.1", int(demo[4])), timeout=5) as s:
        f = s.makefile("rw", newline="\n")
        if f.readline() != "KESTREL-CMD 1\n":
            fail("no greeting")
        f.write("CMD 1 13600 1\n")
        f.flush()
        if f.readline() != "ACK 1 13600 1\n":
            fail("no acknowledgement")
    with open(os.path.join(cwd, "ports.seen"), "w") as f:
        f.write(f"{port} {demo[4]}\n")
    return 0


def refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return False
    except OSError:
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo")
    parser.add_argument("--bin-dir")
    parser.add_argument("--as-program", action="store_true")
    args = parser.parse_args()
    if args.as_program:
        return as_program()

    with tempfile.TemporaryDirectory() as tmp:
        bin_dir = os.path.join(tmp, "build", "bin")
        os.makedirs(bin_dir)
        for name in ("kestrel_cmdpeer", "kestrel_pjlink_responder"):
            os.symlink(os.path.join(os.path.abspath(args.bin_dir), name),
                       os.path.join(bin_dir, name))
        with open(os.path.join(bin_dir, "kestrel"), "w") as f:
            f.write(f"#!/bin/sh\nexec /usr/bin/python3 {os.path.abspath(__file__)} --as-program\n")
        os.chmod(os.path.join(bin_dir, "kestrel"), 0o755)

        run_dir = os.path.join(tmp, "run")
        config = os.path.join(run_dir, "config", "Local AppWizard-Generated Applications")
        os.makedirs(config)
        with open(os.path.join(config, "Kestrel.conf"), "w") as f:
            f.write("[discovery]\nsearchAddress=255.255.255.255\nwaitMs=500\n\n"
                    "[ftp]\npassive=false\n")
        with open(os.path.join(run_dir, "QORINUSRINF"), "w") as f:
            old_demo = ["Demo projector", "127.0.0.1:9999", "lumenbase", "lumenbase", "1", "0", ""]
            f.write("".join(line + "\n" for line in OTHER + old_demo))

        env = dict(os.environ, DISPLAY=":check", KESTREL_DEMO_RUN_DIR=run_dir,
                   KESTREL_DEMO_FTP_PORT="0", KESTREL_DEMO_CMD_PORT="0", KESTREL_DEMO_EXTRA_CMD_PORT="0",
                   KESTREL_DEMO_PJLINK_PORT="0")
        result = subprocess.run([os.path.join(args.repo, "demo", "run_demo.sh"),
                                 os.path.join(tmp, "build")], env=env, timeout=60)
        if result.returncode != 0:
            fail(f"run_demo.sh ended with {result.returncode}")
        with open(os.path.join(run_dir, "ports.seen")) as f:
            ftp_port, cmd_port = (int(p) for p in f.read().split())
        if not refuses(ftp_port) or not refuses(cmd_port):
            fail("the demo projector is still running after the program ended")
        with open(os.path.join(run_dir, "projector-commands.log")) as f:
            if f.read() != "1 13600 1\n":
                fail("command not recorded")
        with open(os.path.join(run_dir, "config", "Local AppWizard-Generated Applications",
                               "Kestrel.conf")) as f:
            if f.read().count("searchAddress") != 1:
                fail("search address written twice")
    print("demo projector: started, served DCIM and RAM, recorded a command, stopped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
