#!/usr/bin/env python3
"""Fails on a view that could read a text from outside as markup.

Every label and tooltip of the process shows plain text (installPlainTextDefault, in the
process set-up): a peer's name, ID or path, a plugin's title or a server's message is shown
as the characters it holds. What would undo that:
- a label told to guess its format (Qt::AutoText), or code that guesses (Qt::mightBeRichText);
- rich text set anywhere but through setOwnRichText (src/views/controls/text_format.*), the
  one place where the program shows markup it composed itself, with what it inserts escaped;
- views and calls that read their text as HTML or Markdown by themselves: QTextEdit (its
  setText guesses), QTextBrowser, QMessageBox (its texts guess), What's This texts, and
  setHtml, insertHtml, setMarkdown, fromHtml.

Usage: check_text_format.py [--allow PATH]... FILE_OR_DIR...
  --allow PATH: a file where rich text is allowed (the helper itself), relative to the
  current directory or absolute.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_co_await import blank_literals, source_files  # noqa: E402

# (pattern, why it is refused, refused in the helper's file too)
PATTERNS = [
    (r"\bQt::AutoText\b", "a label left to guess its format reads outside text as markup", False),
    (r"\bmightBeRichText\b", "guessing the format reads outside text as markup", True),
    (r"\bQt::(RichText|MarkdownText)\b",
     "rich text only through setOwnRichText, with what is inserted escaped", False),
    (r"\b(setHtml|insertHtml|setMarkdown|fromHtml|fromMarkdown)\s*\(",
     "reads its text as markup", True),
    (r"\bQTextBrowser\b", "reads its text as markup", True),
    (r"\bQMessageBox\b", "its texts guess their format; use the dialogs of msg_box.h", True),
    (r"\b(QWhatsThis|setWhatsThis)\b", "What's This texts guess their format", True),
    (r"(\bnew\s+QTextEdit\b|\bpublic\s+QTextEdit\b|\bQTextEdit\s+\w+\s*[({;])",
     "its setText guesses the format; use QPlainTextEdit", True),
]
COMPILED = [(re.compile(p), why, always) for p, why, always in PATTERNS]


def check_file(path, allowed):
    with open(path, encoding="utf-8", errors="replace") as f:
        code = blank_literals(f.read())
    in_helper = os.path.abspath(path) in allowed
    found = []
    for pattern, why, always in COMPILED:
        if in_helper and not always:
            continue
        for m in pattern.finditer(code):
            line = code.count("\n", 0, m.start()) + 1
            found.append(f"{path}:{line}: {m.group(0).strip()}: {why}")
    return found


def main(argv):
    args = argv[1:]
    allowed = set()
    roots = []
    while args:
        arg = args.pop(0)
        if arg == "--allow" and args:
            allowed.add(os.path.abspath(args.pop(0)))
        else:
            roots.append(arg)
    if not roots:
        sys.stderr.write(__doc__)
        return 2
    files = source_files(roots)
    if not files:
        sys.stderr.write("check_text_format: no source files found\n")
        return 2
    found = sorted(line for path in files for line in check_file(path, allowed))
    for line in found:
        print(line)
    print(f"check_text_format: {len(files)} files, {len(found)} findings")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
