#!/usr/bin/python3
"""Registers the demo projector for a run of the program in the demo folder.

  demo_settings.py <run dir> <config dir> <ftp port> <command port>

- <run dir>/QORINUSRINF (seven lines per projector: name, address, FTP user,
  FTP password, command port, authentication flag, authentication password)
  gets a record "Demo projector" at 127.0.0.1:<ftp port>; a record of that
  name already there is updated in place (the ports may differ between
  runs), every other record is kept as it is.
- The program's settings under <config dir> get the discovery search address
  127.0.0.1, so that a search in the demo never leaves this machine.
"""
import os
import sys

NAME = "Demo projector"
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
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    run_dir, config_dir, ftp_port, cmd_port = sys.argv[1:]
    register(run_dir, int(ftp_port), int(cmd_port))
    set_discovery_address(config_dir)


if __name__ == "__main__":
    main()
