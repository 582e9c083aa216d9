#!/usr/bin/env python3
"""Writes the code that is derived from the operation table.

  gen_operations.py TABLE OUTDIR

writes into OUTDIR:
  kalvenor_core_ops.h        C prototypes of every operation symbol
  operation_ids.h            kv::ops::Op, one enumerator per operation
  operation_table.cpp        the table as data (kv::ops::operations())
  core_symbols.txt           every symbol the core exports, one a line
  standin_entry_points.cpp   the stand-in core's exported operation symbols
  standin_exports.map        the linker version script of the stand-in core

A file is rewritten only when its text changes, so that a table edit rebuilds only what
depends on it.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import operations as tbl  # noqa: E402

BANNER = "// Generated from operations.txt by gen_operations.py. Do not edit.\n"


def write(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def prototypes(ops):
    out = [BANNER.replace("//", "/*", 1).rstrip() + " */",
           "#ifndef KALVENOR_CORE_OPS_H", "#define KALVENOR_CORE_OPS_H", "",
           '#include "kalvenor_core.h"', "", "#ifdef __cplusplus", 'extern "C" {', "#endif", ""]
    family = None
    for op in ops:
        if op.family != family:
            family = op.family
            out.append(f"/* {family} */")
        out.append(f"{tbl.c_return(op)} {op.symbol}({tbl.c_params(op)});")
    out += ["", "#ifdef __cplusplus", "}", "#endif", "", "#endif", ""]
    return "\n".join(out)


def ids(ops):
    out = [BANNER, "#pragma once", "", "namespace kv::ops {", "",
           "enum class Op : int {"]
    out += [f"    {op.name}," for op in ops]
    out += ["};", "", f"inline constexpr int kOperationCount = {len(ops)};", "",
            "} // namespace kv::ops", ""]
    return "\n".join(out)


def table(ops):
    out = [BANNER, '#include "operation_table.h"', "", "#include <algorithm>", "",
           "namespace kv::ops {", "namespace {", ""]
    for i, op in enumerate(ops):
        if op.args:
            items = ", ".join(f"{{{cstr(a.name)}, Type::{tbl.TYPES[a.type]}}}" for a in op.args)
            out.append(f"constexpr Arg kArgs{i}[] = {{{items}}};")
    out += ["", "constexpr Operation kTable[] = {"]
    mode = {"async": "Mode::Async", "sync": "Mode::Sync", "stream": "Mode::Stream"}
    for i, op in enumerate(ops):
        args = f"kArgs{i}" if op.args else "{}"
        out.append(f"    {{{cstr(op.name)}, {cstr(op.symbol)}, {mode[op.mode]}, "
                   f"Type::{tbl.TYPES[op.result]}, {args}, {cstr(op.family)}}},")
    out += ["};", "", "} // namespace", "",
            "std::span<const Operation> operations() { return kTable; }", "",
            "const Operation *findOperation(std::string_view name)",
            "{",
            "    auto it = std::find_if(std::begin(kTable), std::end(kTable),",
            "                           [&](const Operation &op) { return op.name == name; });",
            "    return it == std::end(kTable) ? nullptr : &*it;",
            "}", "",
            "std::string_view typeWord(Type type)", "{", "    switch (type) {"]
    for word, enum in tbl.TYPES.items():
        out.append(f"    case Type::{enum}: return {cstr(word)};")
    out += ["    }", '    return "";', "}", "", "} // namespace kv::ops", ""]
    return "\n".join(out)


TAKE = {
    "text": "takeText",
    "text?": "takeOptText",
    "bytes": "takeBytes",
    "session id": "takeSessionId",
    "text list": "takeStringList",
    "i32 list": "takeI32List",
}


# Scalars keep their value; unsigned 64-bit kinds travel as qulonglong.
SCALAR = {"bool": "bool", "i32": "int", "u32": "uint", "u64": "qulonglong",
          "usize": "qulonglong"}


def standin(ops):
    out = [BANNER,
           "// Each symbol takes its argument buffers over (they are freed here) and hands",
           "// the call to the stand-in's dispatcher, which finds the operation's handler.",
           '#include "dispatch.h"', '#include "kalvenor_core_ops.h"', "",
           "using kv::ops::Op;", "using namespace standin;", ""]
    for op in ops:
        out.append(f'extern "C" {tbl.c_return(op)} {op.symbol}({tbl.c_params(op)})')
        out.append("{")
        out.append("    QVariantList args;")
        if op.args:
            out.append(f"    args.reserve({len(op.args)});")
        for a in op.args:
            if a.type in TAKE:
                out.append(f"    args.append({TAKE[a.type]}({a.name}));")
            else:
                out.append(f"    args.append(QVariant({SCALAR[a.type]}({a.name})));")
        if op.mode == "sync":
            out.append(f"    return dispatchSync(Op::{op.name}, std::move(args));")
        else:
            out.append(f"    dispatchAsync(Op::{op.name}, port_, std::move(args));")
        out += ["}", ""]
    return "\n".join(out)


def symbols(ops):
    return "\n".join([op.symbol for op in ops] + tbl.RUNTIME_SYMBOLS + [tbl.FRAME_SYMBOL]) + "\n"


def version_script(ops):
    names = [op.symbol for op in ops] + tbl.RUNTIME_SYMBOLS + [tbl.FRAME_SYMBOL]
    body = "\n".join(f"    {n};" for n in names)
    return f"{{\n  global:\n{body}\n  local: *;\n}};\n"


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    try:
        ops = tbl.load(argv[1])
    except tbl.TableError as e:
        sys.stderr.write(f"{e}\n")
        return 1
    outdir = argv[2]
    os.makedirs(outdir, exist_ok=True)
    write(os.path.join(outdir, "kalvenor_core_ops.h"), prototypes(ops))
    write(os.path.join(outdir, "operation_ids.h"), ids(ops))
    write(os.path.join(outdir, "operation_table.cpp"), table(ops))
    write(os.path.join(outdir, "core_symbols.txt"), symbols(ops))
    write(os.path.join(outdir, "standin_entry_points.cpp"), standin(ops))
    write(os.path.join(outdir, "standin_exports.map"), version_script(ops))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
