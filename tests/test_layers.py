"""The program's rooms include one another in one direction only: base, then the store, then
the acquisition, then the files at the top (the answers and the command line), then main. A
header of a higher room included from a lower one would tie the two together; within a room,
files include one another without a circle."""

import os
import re
import unittest

import harness

CLIENT = os.path.join(os.path.dirname(harness.HERE), "DNS", "Bind9", "client")
ROOMS = ["base", "store", "acquire", "", "main"]  # "": the files at the top


def layer(path):
    """The room of a file of the program, by its place; None for test code."""
    rel = os.path.relpath(path, CLIENT)
    if rel.endswith("_test.cpp") or rel.startswith("testsupport" + os.sep):
        return None
    if os.path.splitext(rel)[0] == "main":
        return ROOMS.index("main")
    return ROOMS.index(os.path.dirname(rel))


def includes():
    """Every include of the program's own files: (file, included file), both relative."""
    found = []
    for top, _, files in os.walk(CLIENT):
        for name in files:
            path = os.path.join(top, name)
            if layer(path) is None or not name.endswith((".h", ".cpp")):
                continue
            with open(path, encoding="utf-8") as f:
                for included in re.findall(r'(?m)^#include "([^"]+)"', f.read()):
                    target = os.path.join(CLIENT, included)
                    if not os.path.exists(target):
                        target = os.path.join(top, included)
                    found.append((os.path.relpath(path, CLIENT), os.path.relpath(target, CLIENT)))
    return found


class Layers(unittest.TestCase):
    def test_no_include_runs_upward(self):
        edges = includes()
        self.assertGreater(len(edges), 50)
        upward = [f"{a} includes {b}" for a, b in edges
                  if layer(os.path.join(CLIENT, b)) is not None
                  and layer(os.path.join(CLIENT, b)) > layer(os.path.join(CLIENT, a))]
        self.assertEqual(upward, [])

    def test_no_circle(self):
        # A header and its source are one unit: a source includes its own header.
        def unit(rel):
            return os.path.splitext(rel)[0]
        after = {}
        for a, b in includes():
            if unit(a) != unit(b):
                after.setdefault(unit(a), set()).add(unit(b))
        done, path = set(), []

        def visit(node):
            if node in path:
                self.fail("a circle: " + " -> ".join(path[path.index(node):] + [node]))
            if node in done:
                return
            path.append(node)
            for nxt in sorted(after.get(node, ())):
                visit(nxt)
            path.pop()
            done.add(node)
        for node in sorted(after):
            visit(node)


if __name__ == "__main__":
    unittest.main()
