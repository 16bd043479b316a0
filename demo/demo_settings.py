#!/usr/bin/python3
"""Registers the demo projector for a run of the program in the demo folder.

  demo_settings.py <run dir> <config dir> <ftp port> <command port> [<pjlink status port>]

- <run dir>/QORINUSRINF (seven lines per projector: name, address, FTP user,
  FTP password, command port, authentication flag, authentication password)
  gets a record "Demo projector" at 127.0.0.1:<ftp port>; a record of that
  name already there is updated in place (the ports may differ between
  runs), every other record is kept as it is.
- With a PJLink status port, <run dir>/QORINUSRINF.pjlink (three lines per
  projector: name, PJLink address, PJLink password; mode 0600) gets a record
  "Demo projector" at 127.0.0.1:<port> with the demo's password, so that
  View > Projector status shows it; other records are kept.
- The program's settings under <config dir> get the discovery search address
  127.0.0.1, so that a search in the demo never leaves this machine.
"""
import os
import sys

NAME = "Demo projector"
PJLINK_PASSWORD = "lumenbase"
SETTINGS_FILE = "QORINUSRINF"
QSETTINGS = os.path.join("Local AppWizard-Generated Applications", "Kestrel.conf")


def register(run_dir, ftp_port, cmd_port):
    path = os.path.join(run_dir, SETTINGS_FILE)
    lines = []
    if os.path.exists(path):
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "surrogateescape").splitlines()
    records = [lines[i:i + 7] for i in range(0, len(lines) - len(lines) % 7, 7)]
    demo = [NAME, f"127.0.0.1:{ftp_port}", "lumenbase", "lumenbase", str(cmd_port), "0", ""]
    for i, record in enumerate(records):
        if record[0].rstrip() == NAME:
            records[i] = demo
            break
    else:
        records.append(demo)
    text = "".join(line + "\n" for record in records for line in record)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(text.encode("utf-8", "surrogateescape"))
    os.replace(tmp, path)


def write_private(path, text):
    """Replaces `path` with `text` as a whole: a temporary file of mode 0600
    beside it, renamed over it once complete."""
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as f:
        os.fchmod(f.fileno(), 0o600)
        f.write(text.encode("utf-8", "surrogateescape"))
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def register_pjlink(run_dir, status_port, password=PJLINK_PASSWORD):
    path = os.path.join(run_dir, SETTINGS_FILE + ".pjlink")
    lines = []
    if os.path.exists(path):
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8", "surrogateescape").splitlines()
    records = [lines[i:i + 3] for i in range(0, len(lines) - len(lines) % 3, 3)]
    demo = [NAME, f"127.0.0.1:{status_port}", password]
    for i, record in enumerate(records):
        if record[0].rstrip() == NAME:
            records[i] = demo
            break
    else:
        records.append(demo)
    write_private(path, "".join(line + "\n" for record in records for line in record))


def set_discovery_address(config_dir, address="127.0.0.1"):
    """Sets [discovery] searchAddress in the QSettings INI file, keeping the
    rest of the file line for line."""
    path = os.path.join(config_dir, QSETTINGS)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = []
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    entry = f"searchAddress={address}"
    section = None
    done = False
    out = []
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            if section == "[discovery]" and not done:
                out.append(entry)
                done = True
            section = stripped
        elif section == "[discovery]" and stripped.split("=", 1)[0].strip() == "searchAddress":
            if not done:
                out.append(entry)
                done = True
            continue
        out.append(line)
    if not done:
        if section != "[discovery]":
            if out and out[-1].strip():
                out.append("")
            out.append("[discovery]")
        out.append(entry)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, path)


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    run_dir, config_dir, ftp_port, cmd_port = sys.argv[1:5]
    register(run_dir, int(ftp_port), int(cmd_port))
    if len(sys.argv) == 6 and int(sys.argv[5]) > 0:
        register_pjlink(run_dir, int(sys.argv[5]))
    set_discovery_address(config_dir)


if __name__ == "__main__":
    main()
