#!/usr/bin/env python3
"""Fails when a file includes a header of a layer above its own, or when the includes of one
layer form a circle that is not known.

The layers, from the bottom up, and the folders that belong to each are read from the section
"## Layers" of ARCHITECTURE.md, the one place where they are written: a numbered item per
layer, its name in bold, then its folders in backquotes. A folder (a path ending in "/") holds
every file below it; the longest folder that holds a file decides its layer. A layer is a list
of folders only: a backquoted path that names a file ("a/b.h", "a/b.*") stops the check. A
backquoted text without "/" is a name, not a path. Every C++ source and header below the top
directories those folders name must have a layer.

A file may include from its own layer and the layers below it; an `#include "..."` of a
header of a higher layer is a back-arrow. An include is resolved as the compiler does:
beside the including file, then in the include directories of the targets (INCLUDE_DIRS);
one that names no file of the tree (a generated header) is not checked.

Circles: a header and the source of the same name are one unit; a set of units of one layer
each of which reaches every other through includes is a circle. Circles across layers are
made of back-arrows and are reported as those.

The back-arrows and circles that still exist are listed in the exceptions file
(scripts/layer_exceptions.txt): a line "FILE -> HEADER" per back-arrow, and per circle a line
"circle:" followed by its units, one per indented line. The check fails on a back-arrow or
circle missing from the list and on a listed one that no longer exists, so the list can only
shrink with the code.

Usage: check_layers.py [--root DIR] [--doc FILE] [--exceptions FILE]
  (defaults: the repository above this script, DIR/ARCHITECTURE.md,
  DIR/scripts/layer_exceptions.txt). Exit 0: clean; 1: findings; 2: bad input.
"""

import argparse
import os
import re
import sys
from collections import Counter, defaultdict

SUFFIXES = (".cpp", ".h")
# The include directories the CMake targets give, relative to the root: the window layer's
# (src), the bridge's (src/bridge) and the stand-in's (core-standin).
INCLUDE_DIRS = ("src", "src/bridge", "core-standin")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
LAYER_ITEM = re.compile(r"^\d+\.\s+\*\*([^*]+)\*\*(.*)$")


class InputError(Exception):
    pass


def read_layers(doc):
    """[(name, [path, ...]), ...] from the bottom layer up, from the section "## Layers"."""
    try:
        with open(doc, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError(f"cannot read {doc}: {e.strerror}")
    try:
        start = lines.index("## Layers") + 1
    except ValueError:
        raise InputError(f"{doc}: no section '## Layers'")
    layers, seen, in_item = [], {}, False
    for line in lines[start:]:
        if line.startswith("## "):
            break
        item = LAYER_ITEM.match(line)
        if item:
            layers.append((item.group(1).strip(), []))
            text = item.group(2)
        elif in_item and line.startswith(" ") and line.strip():
            text = line  # the item goes on
        else:
            in_item = False
            continue
        in_item = True
        for path in re.findall(r"`([^`]+)`", text):
            if "/" not in path:
                continue  # a name in the item's text
            if not path.endswith("/"):
                raise InputError(f"{doc}: {path} in {layers[-1][0]} is not a folder; "
                                 "a layer names folders only")
            if path in seen:
                raise InputError(f"{doc}: {path} is in {seen[path]} and {layers[-1][0]}")
            seen[path] = layers[-1][0]
            layers[-1][1].append(path)
    if not layers or not all(paths for _, paths in layers):
        raise InputError(f"{doc}: the section '## Layers' names no layer, or one without paths")
    return layers


def layer_of(path, layers):
    """The index of the layer of path (relative, with "/"), or None."""
    best, found = -1, None
    for index, (_, folders) in enumerate(layers):
        for folder in folders:
            if len(folder) > best and path.startswith(folder):
                best, found = len(folder), index
    return found


def source_files(root, layers):
    tops = sorted({p.split("/")[0] for _, patterns in layers for p in patterns})
    files = []
    for top in tops:
        for dirpath, dirnames, names in os.walk(os.path.join(root, top)):
            dirnames.sort()
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            files += [f"{rel}/{n}" for n in sorted(names) if n.endswith(SUFFIXES)]
    if not files:
        raise InputError(f"no source files below {', '.join(tops)} in {root}")
    return files


def includes(root, path, known):
    """(line, included file) of each quoted include of path that names a file of the tree."""
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            for base in (os.path.dirname(path),) + INCLUDE_DIRS:
                target = os.path.normpath(os.path.join(base, m.group(1))).replace(os.sep, "/")
                if target in known:
                    found.append((number, target))
                    break
    return found


def unit(path):
    return os.path.splitext(path)[0]


def circles(edges):
    """The strongly connected sets of more than one unit (Tarjan's algorithm, iterative)."""
    graph = defaultdict(set)
    for a, b in edges:
        graph[a].add(b)
    index, low, stack, on_stack, result = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is None:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = set()
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.add(member)
                        if member == node:
                            break
                    if len(group) > 1:
                        result.append(frozenset(group))
            elif child not in index:
                index[child] = low[child] = len(index)
                stack.append(child)
                on_stack.add(child)
                work.append((child, iter(sorted(graph[child]))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
    return result


def read_exceptions(path):
    """({"FILE -> HEADER": line}, [(line, frozenset of units)])."""
    arrows, known_circles, current = {}, [], None
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        raise InputError(f"cannot read {path}: {e.strerror}")
    for number, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        if line == "circle:":
            current = (number, set())
            known_circles.append(current)
        elif line.startswith((" ", "\t")) and current is not None:
            current[1].add(line.strip())
        elif " -> " in line:
            current = None
            a, b = (x.strip() for x in line.split(" -> ", 1))
            arrows[f"{a} -> {b}"] = number
        else:
            raise InputError(f"{path}:{number}: neither 'FILE -> HEADER' nor a circle: {raw}")
    return arrows, [(n, frozenset(units)) for n, units in known_circles]


def check(root, doc, exceptions_path):
    """The findings (lines to print) and the summary line."""
    layers = read_layers(doc)
    names = [name for name, _ in layers]
    files = source_files(root, layers)
    known = set(files)
    arrows, known_circles = read_exceptions(exceptions_path)
    exceptions_name = os.path.relpath(exceptions_path, root)
    findings, without_layer = [], 0
    layer = {}
    for path in files:
        layer[path] = layer_of(path, layers)
        if layer[path] is None:
            findings.append(f"{path}: in no layer of {os.path.relpath(doc, root)}")
            without_layer += 1
    back, same_layer_edges, seen = [], set(), set()
    for path in files:
        for number, target in includes(root, path, known):
            low, high = layer[path], layer[target]
            if low is None or high is None:
                continue
            if high > low and (path, target) not in seen:
                seen.add((path, target))
                back.append((path, number, target))
            elif high == low and unit(path) != unit(target):
                same_layer_edges.add((unit(path), unit(target)))
    by_layers = Counter()
    unlisted = 0
    for path, number, target in back:
        key = f"{path} -> {target}"
        by_layers[(names[layer[path]], names[layer[target]])] += 1
        if key not in arrows:
            unlisted += 1
            findings.append(f"{path}:{number}: {names[layer[path]]} includes "
                            f"{names[layer[target]]}: {target}")
    present = {f"{p} -> {t}" for p, _, t in back}
    gone = [(n, key) for key, n in arrows.items() if key not in present]
    for number, key in sorted(gone):
        findings.append(f"{exceptions_name}:{number}: no longer a back-arrow: {key}")
    found_circles = circles(same_layer_edges)
    listed = {units for _, units in known_circles}
    new_circles = [c for c in found_circles if c not in listed]
    for group in sorted(new_circles, key=sorted):
        where = names[layer_of(next(p for p in files if unit(p) in group), layers)]
        findings.append(f"circle of {len(group)} units in {where}, not in {exceptions_name}:\n"
                        "circle:\n" + "".join(f"    {u}\n" for u in sorted(group)).rstrip())
    stale = [(n, c) for n, c in known_circles if c not in set(found_circles)]
    for number, group in stale:
        findings.append(f"{exceptions_name}:{number}: no longer a circle: "
                        + " ".join(sorted(group)))
    pairs = ", ".join(f"{a} -> {b} {n}" for (a, b), n in
                      sorted(by_layers.items(), key=lambda kv: (-kv[1], kv[0])))
    problems = without_layer + unlisted + len(gone) + len(new_circles) + len(stale)
    summary = (f"check_layers: {len(files)} files, {without_layer} without a layer; "
               f"{len(back)} back-arrows ({unlisted} not listed, {len(gone)} listed but gone); "
               f"{len(found_circles)} circles ({len(new_circles)} not listed, "
               f"{len(stale)} listed but gone); {problems} problems")
    if pairs:
        summary += f"\ncheck_layers: back-arrows by layers: {pairs}"
    return findings, summary, problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    parser.add_argument("--doc")
    parser.add_argument("--exceptions")
    args = parser.parse_args(argv[1:])
    root = os.path.abspath(args.root)
    doc = args.doc or os.path.join(root, "ARCHITECTURE.md")
    exceptions = args.exceptions or os.path.join(root, "scripts", "layer_exceptions.txt")
    try:
        findings, summary, problems = check(root, doc, exceptions)
    except InputError as e:
        sys.stderr.write(f"check_layers: {e}\n")
        return 2
    for line in findings:
        print(line)
    print(summary)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
