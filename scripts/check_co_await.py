#!/usr/bin/env python3
"""Fails when a full expression holding a co_await also holds a conditional operator, a
lambda that captures by copy, or a braced temporary.

GCC 12 destroys some temporaries of such an expression twice: those of a conditional
expression (a QString, a QJsonValue or a std::optional of one is then freed while still in
use: heap corruption in an optimised build), and the members of an aggregate made in it,
a lambda's copied captures among them (a copied QPointer then drops its reference twice,
and the object's guard is freed while the object lives). The value goes to a local
variable first.

The whole full expression counts, not only the brackets around the co_await: in
f(ok ? a : b, g(co_await x)) the conditional is as much part of the awaiting expression as
in f(co_await x ? a : b). A lambda's body is a statement list of its own: what it holds is
checked as its own expressions, and a conditional in it does not count for the expression
that holds the lambda.

Usage: check_co_await.py FILE_OR_DIR...   (C++ sources and headers below the directories)
"""

import os
import re
import sys

SUFFIXES = (".cpp", ".h")

OPENERS = {"(": ")", "[": "]", "{": "}"}
CLOSERS = {")": "(", "]": "[", "}": "{"}
# Keywords whose parenthesised part is a full expression of its own.
CONDITION_KEYWORDS = {"if", "while", "for", "switch", "catch"}
# Keywords after which a brace opens a block.
BLOCK_KEYWORDS = {"else", "do", "try", "const", "override", "final", "volatile", "extern",
                  "namespace"}
# A brace after these, in the same declaration, opens a body of declarations.
DECLARATION_KEYWORDS = {"namespace", "class", "struct", "union", "enum"}
LAMBDA_SPECIFIERS = {"mutable", "noexcept", "constexpr", "consteval"}
WORD = re.compile(r"[A-Za-z_]\w*")


def blank_literals(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (same length, same lines), so that a '?', ';' or bracket inside them is not seen."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A directive, with its continuation lines.
            j = i
            while True:
                k = text.find("\n", j)
                k = n if k < 0 else k
                if k > j and text[k - 1] == "\\" and k < n:
                    j = k + 1
                    continue
                break
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
            continue
        if c == "\n":
            line_start = True
        elif not c.isspace():
            line_start = False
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
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum()
                                                                       or text[i - 1] == "_")):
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


class Code:
    """Blanked source with its brackets matched and its braces told apart."""

    def __init__(self, code):
        self.code = code
        self.match = {}
        stack = []
        for i, c in enumerate(code):
            if c in OPENERS:
                stack.append(i)
            elif c in CLOSERS:
                # An unbalanced closer (a fault of the text, or of this reader) is skipped.
                while stack and code[stack[-1]] != CLOSERS[c]:
                    stack.pop()
                if stack:
                    j = stack.pop()
                    self.match[i] = j
                    self.match[j] = i
        self.kinds = {}

    def prev(self, i):
        """The index of the last character before i that is not blank; -1 at the start."""
        i -= 1
        while i >= 0 and self.code[i].isspace():
            i -= 1
        return i

    def word_before(self, i):
        """The word that ends at the last character before i that is not blank."""
        j = self.prev(i)
        k = j
        while k >= 0 and (self.code[k].isalnum() or self.code[k] == "_"):
            k -= 1
        return self.code[k + 1:j + 1], k + 1

    def after_condition(self, close):
        """Whether the parenthesis closing at close ends the condition of if/while/..."""
        opener = self.match.get(close)
        if opener is None:
            return False
        word, _ = self.word_before(opener)
        return word in CONDITION_KEYWORDS

    def lambda_introducer(self, brace):
        """For a brace that opens a lambda's body, the index of the '[' of its captures."""
        i = self.prev(brace)
        # A trailing return type: back over the type's words and punctuation to "->".
        j = i
        while j >= 0 and (self.code[j].isalnum() or self.code[j] in "_:<>,*& \t\n"):
            if self.code[j] == ">" and j >= 1 and self.code[j - 1] == "-":
                break
            j -= 1
        if j >= 1 and self.code[j] == ">" and self.code[j - 1] == "-":
            i = self.prev(j - 1)
        while True:
            word, start = self.word_before(i + 1)
            if word in LAMBDA_SPECIFIERS:
                i = self.prev(start)
                if self.code[i] == ")" and self.match.get(i) is not None:
                    # noexcept(...)
                    opener = self.match[i]
                    w, _ = self.word_before(opener)
                    if w == "noexcept":
                        i = self.prev(self.word_before(opener)[1])
                continue
            break
        if i < 0:
            return None
        if self.code[i] == ")" and i in self.match:
            i = self.prev(self.match[i])
        if i >= 0 and self.code[i] == "]" and i in self.match:
            return self.match[i]
        return None

    def brace_kind(self, brace):
        """"block" (a body of statements or declarations), "lambda" (a lambda's body) or
        "init" (a braced temporary or initialiser) for the brace that opens at brace."""
        kind = self.kinds.get(brace)
        if kind is None:
            kind = self._brace_kind(brace)
            self.kinds[brace] = kind
        return kind

    def _brace_kind(self, brace):
        if self.lambda_introducer(brace) is not None:
            return "lambda"
        i = self.prev(brace)
        if i < 0 or self.code[i] in ";{}":
            return "block"
        c = self.code[i]
        if c == ":" and (i == 0 or self.code[i - 1] != ":"):
            return "block"  # a label, a case or an access specifier
        if c == ")":
            return "block"  # a function's body, a condition's block
        if c == ">" and i >= 1 and self.code[i - 1] == "-":
            return "block"
        word, _ = self.word_before(i + 1)
        if word in BLOCK_KEYWORDS:
            return "block"
        # A declaration's body (namespace x, class X : public Y, enum class E) or a
        # function's with a trailing return type: the declaration since its start decides.
        j = i
        words, arrow, assigned = set(), False, False
        while j >= 0:
            c = self.code[j]
            if c in ")]}" and j in self.match:
                if c == "}" and self.brace_kind(self.match[j]) == "block":
                    break
                j = self.match[j] - 1
                continue
            if c in ";{}":
                break
            if c in "([":
                return "init"  # inside a call's or a subscript's brackets
            if c == ">" and j >= 1 and self.code[j - 1] == "-":
                arrow = True
            elif c == "=" and (j < 1 or self.code[j - 1] not in "=!<>") and (
                    j + 1 >= len(self.code) or self.code[j + 1] != "="):
                assigned = True
            elif c.isalnum() or c == "_":
                w, ws = self.word_before(j + 1)
                words.add(w)
                j = ws - 1
                continue
            j -= 1
        if assigned or words & {"return", "co_return", "co_await", "co_yield", "new", "throw"}:
            return "init"
        if arrow or words & DECLARATION_KEYWORDS:
            return "block"
        return "init"

    def full_expression(self, at):
        """The full expression around position at: back to the statement's start, the
        block or lambda body around it, or the opening of a condition; forward to its end.
        Brackets of calls, subscripts and braced initialisers in between belong to it."""
        code = self.code
        crossed = 0
        i = at - 1
        while i >= 0:
            c = code[i]
            if c in ")]":
                if c == ")" and self.after_condition(i):
                    break
                j = self.match.get(i)
                if j is None:
                    break
                i = j - 1
                continue
            if c == "}":
                j = self.match.get(i)
                if j is None or self.brace_kind(j) == "block":
                    break
                i = j - 1
                continue
            if c in "([":
                if c == "(" and self.word_before(i)[0] in CONDITION_KEYWORDS:
                    break
                crossed += 1
                i -= 1
                continue
            if c == "{":
                if self.brace_kind(i) != "init":
                    break
                crossed += 1
                i -= 1
                continue
            if c == ";":
                break
            i -= 1
        start = i + 1
        i = at
        n = len(code)
        while i < n:
            c = code[i]
            if c in OPENERS:
                if c == "{" and self.brace_kind(i) == "block":
                    break
                j = self.match.get(i)
                if j is None:
                    break
                i = j + 1
                continue
            if c in CLOSERS:
                if crossed == 0:
                    break
                crossed -= 1
            elif c == ";":
                break
            i += 1
        return start, i

    def findings(self, start, end):
        """The banned kinds within code[start:end], lambda bodies left out."""
        code = self.code
        found = []
        i = start
        while i < end:
            c = code[i]
            if c == "?":
                found.append("conditional operator")
            elif c == "{" and i in self.match:
                kind = self.brace_kind(i)
                if kind == "lambda":
                    if copies_a_capture(self, self.lambda_introducer(i)):
                        found.append("lambda capturing by copy")
                else:
                    found.append("braced temporary")
                i = self.match[i] + 1
                continue
            i += 1
        return list(dict.fromkeys(found))

    def shown(self, start, end):
        """The expression on one line, lambda bodies shortened, for the report."""
        parts, i = [], start
        while i < end:
            if self.code[i] == "{" and i in self.match and self.brace_kind(i) == "lambda":
                parts.append("{...}")
                i = self.match[i] + 1
                continue
            parts.append(self.code[i])
            i += 1
        return " ".join("".join(parts).split())[:160]


def copies_a_capture(code, opener):
    """Whether the capture list opening at opener captures anything by copy."""
    if opener is None:
        return False
    close = code.match[opener]
    captures, depth, piece = [], 0, []
    for c in code.code[opener + 1:close]:
        if c in OPENERS:
            depth += 1
        elif c in CLOSERS:
            depth -= 1
        if c == "," and depth == 0:
            captures.append("".join(piece).strip())
            piece = []
        else:
            piece.append(c)
    captures.append("".join(piece).strip())
    return any(x and not x.startswith("&") and x != "this" for x in captures)


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = Code(blank_literals(f.read()))
    found, seen = [], set()
    for m in re.finditer(r"\bco_await\b", code.code):
        start, end = code.full_expression(m.start())
        if (start, end) in seen:
            continue
        seen.add((start, end))
        line = code.code.count("\n", 0, m.start()) + 1
        for kind in code.findings(start, end):
            found.append(f"{path}:{line}: {kind} in an expression with co_await: "
                         + code.shown(start, end))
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
