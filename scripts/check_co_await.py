#!/usr/bin/env python3
"""Fails when a full expression holding a co_await also holds a conditional operator, a
lambda that captures by copy, or a braced temporary.

GCC 12 destroys some temporaries of such an expression twice: those of a conditional
expression (a QString, a QJsonValue or a std::optional of one is then freed while still in
use: heap corruption in an optimised build), and the members of an aggregate made in it,
a lambda's copied captures among them (a copied QPointer then drops its reference twice,
and the object's guard is freed while the object lives). The value goes to a local
variable first.

Usage: check_co_await.py FILE_OR_DIR...   (C++ sources and headers below the directories)
"""

import os
import re
import sys

SUFFIXES = (".cpp", ".h")


def blank_literals(text):
    """The text with comments, string and character literals blanked (same length, same
    lines), so that a '?' or ';' inside them is not seen."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(" " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def full_expression(code, at):
    """The part of the full expression around position at: back to the opening bracket
    or statement end that encloses it, forward to the closing one."""
    depth, start = 0, at
    while start > 0:
        c = code[start - 1]
        if c in ")]":
            depth += 1
        elif c in "([":
            if depth == 0:
                break
            depth -= 1
        elif c in ";{}" and depth == 0:
            break
        start -= 1
    depth, end = 0, at
    while end < len(code):
        c = code[end]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        end += 1
    return start, end


def nested_blocks_blanked(part):
    """Blanks what stands in braces (a lambda's body is an expression of its own)."""
    out, depth = [], 0
    for c in part:
        if c == "{":
            depth += 1
        if depth:
            out.append("\n" if c == "\n" else " ")
        else:
            out.append(c)
        if c == "}" and depth:
            depth -= 1
    return "".join(out)


LAMBDA_BODY = re.compile(r"(\]|\)|\bmutable|\bnoexcept|->\s*[\w:<>, ]+)\s*$")
CAPTURES = re.compile(r"(?:^|[(,=\s])\[([^\[\]]*)\]\s*(?:\([^()]*\)\s*)?"
                      r"(?:mutable\s*|noexcept\s*|->\s*[\w:<>, ]+)*$")


def braced_findings(part):
    """What stands before each outermost brace of the expression: a lambda copying a
    capture, or a braced temporary."""
    found, depth = [], 0
    for i, c in enumerate(part):
        if c == "{":
            if depth == 0:
                before = part[:i].rstrip()
                lam = CAPTURES.search(before)
                if lam:
                    copied = [x.strip() for x in lam.group(1).split(",") if x.strip()]
                    if any(not x.startswith("&") and x != "this" for x in copied):
                        found.append("lambda capturing by copy")
                elif not LAMBDA_BODY.search(before):
                    found.append("braced temporary")
            depth += 1
        elif c == "}" and depth:
            depth -= 1
    return found


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = blank_literals(f.read())
    found = []
    for m in re.finditer(r"\bco_await\b", code):
        start, end = full_expression(code, m.start())
        part = nested_blocks_blanked(code[start:end])
        kinds = (["conditional operator"] if "?" in part else []) + braced_findings(
            code[start:end])
        for kind in kinds:
            line = code.count("\n", 0, m.start()) + 1
            found.append(f"{path}:{line}: {kind} in an expression with co_await: "
                         + " ".join(part.split())[:160])
    return found


def source_files(roots):
    """The files named, and the C++ sources and headers below the directories named."""
    files = []
    for root in roots:
        if os.path.isfile(root):
            files.append(root)
            continue
        for dirpath, _, names in os.walk(root):
            files += [os.path.join(dirpath, n) for n in sorted(names) if n.endswith(SUFFIXES)]
    return files


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    files = source_files(argv[1:])
    if not files:
        sys.stderr.write("check_co_await: no source files found\n")
        return 2
    found = [line for path in sorted(files) for line in check_file(path)]
    for line in found:
        print(line)
    print(f"check_co_await: {len(files)} files, {len(found)} findings")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
