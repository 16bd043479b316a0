#!/usr/bin/python3
"""Finds include circles between the source folders of the repository.

Every `#include "..."` of the program's own folders is read, and each file is
mapped to its folder: core/<sub> and components/<sub> count as folders of
their own, the other top-level source folders as one each. A folder that
includes a file of another folder depends on it; folders that depend on each
other, directly or round a longer way (a strongly connected set of more than
one folder), form a circle. Each circle is printed with one include line
(file:line) for every dependency inside it.

Exit status: 0 without a circle, 1 with one, 2 when the tree cannot be read.

Usage: include_cycles.py [--root DIR]   (default: the repository of this script)
"""

import argparse
import os
import re
import sys

# Folders whose subfolders are folders of their own.
SPLIT_FOLDERS = ("core", "components")
# The other source folders at the top of the tree.
TOP_FOLDERS = (
    "app",
    "catalog",
    "cli",
    "frame",
    "local",
    "preview",
    "projector",
    "registry",
    "slideshow",
    "status",
    "transfer",
)
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(rel):
    """The folder a repository-relative path belongs to, or None."""
    parts = rel.replace(os.sep, "/").split("/")
    if parts[0] in SPLIT_FOLDERS:
        return "/".join(parts[:2]) if len(parts) > 2 else None
    if parts[0] in TOP_FOLDERS and len(parts) > 1:
        return parts[0]
    return None


def source_files(root):
    """Repository-relative paths of every source file of the folders, sorted."""
    found = []
    for top in SPLIT_FOLDERS + TOP_FOLDERS:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in filenames:
                if name.endswith(SOURCE_SUFFIXES):
                    found.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(f.replace(os.sep, "/") for f in found)


def resolve(root, including, target):
    """The repository-relative path an include names: from the top of the
    tree first (the project's own style), else beside the including file.
    None when neither exists."""
    for candidate in (target, os.path.join(os.path.dirname(including), target)):
        path = os.path.normpath(os.path.join(root, candidate))
        if os.path.isfile(path):
            rel = os.path.relpath(path, root)
            if not rel.startswith(".."):
                return rel.replace(os.sep, "/")
    return None


def folder_edges(root):
    """{(from, to): "file:line"}: the first include line that makes each
    dependency between two different folders."""
    edges = {}
    for rel in source_files(root):
        source = folder_of(rel)
        if source is None:
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(root, rel, m.group(1))
                dest = folder_of(target) if target else None
                if dest is None or dest == source:
                    continue
                edges.setdefault((source, dest), "%s:%d" % (rel, number))
    return edges


def circles(edges):
    """The strongly connected sets of more than one folder (Tarjan), each
    sorted, in order of their first folder."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(start):
        # Iterative, so that deep chains never reach the recursion limit.
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    found.append(sorted(members))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def main(argv):
    parser = argparse.ArgumentParser(description="Include circles between source folders.")
    parser.add_argument(
        "--root",
        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
        help="the top of the source tree (default: this script's repository)",
    )
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print("include_cycles: no such folder: %s" % args.root, file=sys.stderr)
        return 2
    edges = folder_edges(args.root)
    found = circles(edges)
    if not found:
        print("No include circle between folders.")
        return 0
    for members in found:
        print("Include circle between %d folders: %s" % (len(members), ", ".join(members)))
        inside = set(members)
        for (a, b), where in sorted(edges.items()):
            if a in inside and b in inside:
                print("  %s -> %s  %s" % (a, b, where))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
