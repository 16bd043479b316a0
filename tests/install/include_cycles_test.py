#!/usr/bin/python3
"""scripts/include_cycles.py on small trees made here: a circle of folders
(round three folders, through a subfolder of core and an include written
beside its file) is named with the lines that make it, and exits 1; the same
tree without the include that closes it exits 0, and includes inside one
folder or of files outside the source folders are no circle."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "include_cycles.py")


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run(root):
    return subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True,
                          text=True, timeout=60)


def tree(root, closed):
    # core/net <- core/ftp <- transfer, and, when closed, core/net -> transfer.
    write(root, "core/net/Socket.h", "#pragma once\n#include \"Socket2.h\"\n" +
          ("#include \"transfer/Job.h\"\n" if closed else ""))
    write(root, "core/net/Socket2.h", "#pragma once\n")
    write(root, "core/ftp/Session.cpp",
          "#include \"core/ftp/Session.h\"\n#include <string>\n#include \"core/net/Socket.h\"\n")
    write(root, "core/ftp/Session.h", "#pragma once\n")
    write(root, "transfer/Job.h", "#pragma once\n#include \"res/Icons.h\"\n")
    write(root, "transfer/Job.cpp", "#include \"transfer/Job.h\"\n\n  #  include \"core/ftp/Session.h\"\n")
    write(root, "res/Icons.h", "#include \"transfer/Job.h\"\n")
    # Not a circle: a folder outside the source folders, and a name that is
    # not a file of the tree.
    write(root, "tests/JobTest.cpp", "#include \"transfer/Job.h\"\n#include \"core/net/Socket.h\"\n")
    write(root, "app/Main.cpp", "#include \"transfer/Gone.h\"\n#include \"transfer/Job.h\"\n")


class IncludeCycles(unittest.TestCase):
    def test_a_circle_is_named_with_its_lines(self):
        with tempfile.TemporaryDirectory() as root:
            tree(root, closed=True)
            r = run(root)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertEqual(r.stdout.splitlines(), [
                "Include circle between 3 folders: core/ftp, core/net, transfer",
                "  core/ftp -> core/net  core/ftp/Session.cpp:3",
                "  core/net -> transfer  core/net/Socket.h:3",
                "  transfer -> core/ftp  transfer/Job.cpp:3",
            ])

    def test_without_a_circle_it_passes(self):
        with tempfile.TemporaryDirectory() as root:
            tree(root, closed=False)
            r = run(root)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(r.stdout.strip(), "No include circle between folders.")


if __name__ == "__main__":
    unittest.main()
