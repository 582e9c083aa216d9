#!/usr/bin/env python3
"""Runs scripts/check_layers.py over small trees written here, and compares what it prints
and its exit status with what each tree holds."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts",
                      "check_layers.py")

LAYERS = """# Fixture

## Layers

1. **low**: `src/low/`, `src/top/base/`
2. **mid**: `src/mid/` (the `Mid` names)
3. **top**: `src/top/`,
   `src/mid/special/`, `src/main/`

A paragraph after the list names no layer's path,
   not even indented: `src/stray/`.

## After

1. **not a layer**: `src/`
"""

# low <- mid <- top; the longest folder decides (top/base/base.h is low, mid/special/special.h
# top, and mid/specialist.cpp mid). The only back-arrows: a.h -> b.h and specialist.cpp ->
# d.h; e and f form a circle in mid through f.cpp; a and b reach each other across layers,
# which is no circle of one layer.
TREE = {
    "ARCHITECTURE.md": LAYERS,
    "src/low/a.h": '#pragma once\n#include "mid/b.h"\n#include <vector>\n// #include "top/d.h"\n',
    "src/low/a.cpp": '#include "a.h"\n#include "generated.h"\n#include "top/base/base.h"\n',
    "src/top/base/base.h": "",
    "src/mid/b.h": '#include "low/a.h"\n',
    "src/mid/e.h": '#include "f.h"\n',
    "src/mid/f.h": "",
    "src/mid/f.cpp": '#include "f.h"\n#include "e.h"\n',
    "src/mid/specialist.cpp": '\n\n#include "../top/d.h"\n',
    "src/mid/special/special.h": '#include "top/d.h"\n',
    "src/top/d.h": "",
    "src/main/main.cpp": '#include "low/a.h"\n#include "top/d.h"\n',
}

EXACT = """# known
src/low/a.h -> src/mid/b.h
src/mid/specialist.cpp -> src/top/d.h

circle:
    src/mid/e
    src/mid/f
"""

SUMMARY_PAIRS = "check_layers: back-arrows by layers: low -> mid 1, mid -> top 1\n"


class CheckLayers(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, SCRIPT, "--root", root],
                                  capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr

    def test_known_back_arrows_and_circles_pass(self):
        status, out, err = self.run_check({**TREE, "scripts/layer_exceptions.txt": EXACT})
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "check_layers: 11 files, 0 without a layer; 2 back-arrows (0 not "
                         "listed, 0 listed but gone); 1 circles (0 not listed, 0 listed but "
                         "gone); 0 problems\n" + SUMMARY_PAIRS)

    def test_each_fault_is_named(self):
        # A file in no layer, a back-arrow missing from the list, a listed one that is gone,
        # a circle missing from the list and a listed one that is gone.
        stale = ("src/mid/specialist.cpp -> src/top/d.h\n"
                 "src/low/a.cpp -> src/mid/b.h\n"
                 "circle:\n    src/top/d\n    src/main/main\n")
        status, out, _ = self.run_check({**TREE, "src/stray/x.h": "",
                                         "scripts/layer_exceptions.txt": stale})
        self.assertEqual(status, 1)
        self.assertEqual(out.splitlines(), [
            "src/stray/x.h: in no layer of ARCHITECTURE.md",
            "src/low/a.h:2: low includes mid: src/mid/b.h",
            "scripts/layer_exceptions.txt:2: no longer a back-arrow: src/low/a.cpp -> src/mid/b.h",
            "circle of 2 units in mid, not in scripts/layer_exceptions.txt:",
            "circle:",
            "    src/mid/e",
            "    src/mid/f",
            "scripts/layer_exceptions.txt:3: no longer a circle: src/main/main src/top/d",
            "check_layers: 12 files, 1 without a layer; 2 back-arrows (1 not listed, 1 listed "
            "but gone); 1 circles (1 not listed, 1 listed but gone); 5 problems",
            SUMMARY_PAIRS.rstrip("\n"),
        ])

    def test_a_circle_that_lost_a_unit_must_be_written_again(self):
        before = EXACT.replace("    src/mid/f\n", "    src/mid/f\n    src/mid/b\n")
        status, out, _ = self.run_check({**TREE, "scripts/layer_exceptions.txt": before})
        self.assertEqual(status, 1)
        self.assertIn("no longer a circle: src/mid/b src/mid/e src/mid/f", out)
        self.assertIn("circle of 2 units in mid, not in", out)

    def test_bad_input_stops_the_check(self):
        cases = [
            ("no layer section", {"ARCHITECTURE.md": "# Fixture\n"}, "no section '## Layers'"),
            ("a path in two layers", {"ARCHITECTURE.md": LAYERS.replace("`src/main/`",
                                                                        "`src/low/`")},
             "src/low/ is in low and top"),
            ("a file in a layer", {"ARCHITECTURE.md": LAYERS.replace("`src/main/`",
                                                                      "`src/main.cpp`")},
             "src/main.cpp in top is not a folder"),
            ("a file pattern in a layer", {"ARCHITECTURE.md": LAYERS.replace(
                "`src/top/base/`", "`src/top/base.*`")}, "src/top/base.* in low is not a folder"),
            ("an unreadable list line", {"scripts/layer_exceptions.txt": "src/low/a.h\n"},
             "neither 'FILE -> HEADER' nor a circle"),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                files = {**TREE, "scripts/layer_exceptions.txt": EXACT, **change}
                status, out, err = self.run_check(files)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)


if __name__ == "__main__":
    unittest.main()
