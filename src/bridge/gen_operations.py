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
  generated_wire.h           KalvenorWire, the bridge's table of the core's native symbols
  generated_bridge.h         Kalvenor (one method per operation) and KalvenorImpl
  generated_bridge.cpp       the methods of KalvenorImpl
  bridge_invoke.cpp          kvtest::invokeOperation, any operation by its id (for tests)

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
            items = ", ".join(f"{{{cstr(a.name)}, Type::{tbl.TYPES[a.type]}, "
                              f"Privacy::{tbl.PRIVACY[a.privacy]}}}" for a in op.args)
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


def wire_header(ops):
    runtime = [
        ("store_vesk_post_cobject", "void", "KvPostCObjectFn post", "post"),
        ("new_uint_8_list_0", "wire_uint_8_list *", "int32_t len", "len"),
        ("new_int_32_list_0", "wire_int_32_list *", "int32_t len", "len"),
        ("new_StringList_0", "wire_StringList *", "int32_t len", "len"),
        ("free_WireSyncReturn", "void", "WireSyncReturn value", "value"),
    ]
    assert [r[0] for r in runtime] == tbl.RUNTIME_SYMBOLS
    names = tbl.RUNTIME_SYMBOLS + [op.symbol for op in ops]
    out = [BANNER, "// KalvenorWire: the core's native symbols, each looked up on its first use.",
           "// One method per symbol calls it with its native signature.",
           "#pragma once", "", '#include "kalvenor_core_ops.h"', '#include "symbol_table.h"',
           "", "#include <array>", "#include <cstddef>", "#include <type_traits>", "",
           "class KalvenorWire : public kv::SymbolTable {",
           "public:", "    enum class Symbol : std::size_t {"]
    out += [f"        {n}," for n in names]
    out += ["    };", f"    static constexpr std::size_t kSymbolCount = {len(names)};",
            "    static constexpr std::array<const char *, kSymbolCount> kSymbolNames = {"]
    out += [f"        {cstr(n)}," for n in names]
    out += ["    };", "",
            "    explicit KalvenorWire(Lookup lookup = {}) : kv::SymbolTable(std::move(lookup), kSymbolNames) {}",
            "",
            "    void *resolve(Symbol symbol) { return kv::SymbolTable::resolve(std::size_t(symbol)); }",
            "    bool isResolved(Symbol symbol) const",
            "    {",
            "        return kv::SymbolTable::isResolved(std::size_t(symbol));",
            "    }", "",
            "    // The runtime symbols."]
    for name, ret, params, args in runtime:
        out.append(f"    {ret}{'' if ret.endswith('*') else ' '}{name}({params})")
        out.append("    {")
        out.append(f"        return call<decltype(&::{name})>(Symbol::{name}, {args});")
        out.append("    }")
    family = None
    for op in ops:
        if op.family != family:
            family = op.family
            out += ["", f"    // {family}"]
        args = ([] if op.mode == "sync" else ["port_"]) + [a.name for a in op.args]
        out.append(f"    {tbl.c_return(op)} {op.symbol}({tbl.c_params(op) if tbl.c_params(op) != 'void' else ''})")
        out.append("    {")
        out.append(f"        return call<decltype(&::{op.symbol})>({', '.join([f'Symbol::{op.symbol}'] + args)});")
        out.append("    }")
    out += ["", "private:",
            "    // One stub per native signature: the stored address, called with that signature.",
            "    template <typename Fn, typename... Args>",
            "    std::invoke_result_t<Fn, Args...> call(Symbol symbol, Args... args)",
            "    {",
            "        return reinterpret_cast<Fn>(resolve(symbol))(args...);",
            "    }",
            "};", ""]
    return "\n".join(out)


def bridge_header(ops):
    out = [BANNER,
           "// The core bridge: Kalvenor declares one method per core operation, named as the",
           "// operation; KalvenorImpl implements them over the core's",
           "// native symbols. Asynchronous operations return a task (the core is called before",
           "// the method returns), synchronous ones their result, streams a kv::Stream. Every",
           "// method takes a trailing hint, which is ignored.",
           "#pragma once", "", '#include "event_to_ui.h"', '#include "kalvenor_platform.h"',
           '#include "stream.h"', "", "#include <QByteArray>", "#include <QList>", "#include <QString>",
           "#include <QStringList>", "#include <QUuid>", "#include <QVariant>", "",
           "#include <qcoro/qcorotask.h>", "", "#include <cstdint>", "#include <optional>", "",
           "class Kalvenor {", "public:", "    virtual ~Kalvenor() = default;"]
    family = None
    for op in ops:
        if op.family != family:
            family = op.family
            out += ["", f"    // {family}"]
        out.append(f"    virtual {tbl.cpp_return(op)} {op.name}({tbl.cpp_params(op, True)}) = 0;")
    out += ["};", "",
            "class KalvenorImpl final : public Kalvenor {",
            "public:",
            "    // Builds the window's bridge (its construction): throws",
            "    // kv::SingleInstanceError when the window has one already, and a broken-call",
            "    // kv::BindingError when the core lacks store_vesk_post_cobject. An empty lookup",
            "    // means the process's own symbols. The window must outlive the bridge.",
            "    explicit KalvenorImpl(kv::WindowRuntime &window, kv::SymbolTable::Lookup lookup = {});",
            "",
            "    KalvenorPlatform &platform() { return m_platform; }"]
    family = None
    for op in ops:
        if op.family != family:
            family = op.family
            out += ["", f"    // {family}"]
        out.append(f"    {tbl.cpp_return(op)} {op.name}({tbl.cpp_params(op, True)}) override;")
    out += ["", "private:", "    KalvenorPlatform m_platform;", "};", ""]
    return "\n".join(out)


def bridge_source(ops):
    out = [BANNER, '#include "generated_bridge.h"', "", "using kv::ops::Op;", "",
           "namespace {",
           "const kv::ops::Operation &meta(Op op)",
           "{",
           "    return kv::ops::operations()[std::size_t(op)];",
           "}",
           "} // namespace", "",
           "KalvenorImpl::KalvenorImpl(kv::WindowRuntime &window, kv::SymbolTable::Lookup lookup)",
           "    : m_platform(window, std::move(lookup))",
           "{",
           "}", ""]
    for op in ops:
        result, conv = tbl.CPP_RESULT_TYPES[op.result]
        out.append(f"{tbl.cpp_return(op)} KalvenorImpl::{op.name}({tbl.cpp_params(op, False)})")
        out.append("{")
        # A stream makes its buffers when it calls the core; only its allocators are looked
        # up now, so that a missing one fails the method as it does in the other modes.
        stream = op.mode == "stream"
        wire = "wire" if stream else "m_platform.wire()"
        conversions = []
        natives = []
        for i, a in enumerate(op.args):
            if a.type in tbl.API2WIRE:
                conversions.append(f"auto *arg{i} = KalvenorPlatform::{tbl.API2WIRE[a.type]}({wire}, {a.name});")
                natives.append(f"arg{i}")
            else:
                natives.append(a.name)
        allocators = list(dict.fromkeys(n for a in op.args for n in tbl.ALLOCATORS.get(a.type, ())))
        if stream:
            for name in allocators:
                out.append(f"    m_platform.wire().resolve(KalvenorWire::Symbol::{name});")
        else:
            # Every symbol the call needs first: a missing one leaves no buffer behind.
            needed = ", ".join(f"KalvenorWire::Symbol::{n}" for n in [op.symbol] + allocators)
            sync = "true" if op.mode == "sync" else "false"
            out.append(f"    m_platform.prepare({{{needed}}}, {sync});")
            out += [f"    {c}" for c in conversions]
        head = f"m_platform.execute{{mode}}<{result}>(meta(Op::{op.name}), &kv::detail::{conv},"
        if op.mode == "async":
            call = ", ".join(["port"] + natives)
            out.append("    return " + head.format(mode="Normal"))
            out.append(f"        [&](int64_t port) {{ m_platform.wire().{op.symbol}({call}); }});")
        elif op.mode == "sync":
            out.append("    return " + head.format(mode="Sync"))
            out.append(f"        [&] {{ return m_platform.wire().{op.symbol}({', '.join(natives)}); }});")
        else:
            call = ", ".join(["port"] + natives)
            captures = ", ".join(a.name for a in op.args)
            out.append("    return " + head.format(mode="Stream"))
            out.append(f"        [{captures}](KalvenorWire &wire, int64_t port) {{")
            if conversions:
                # The symbol first: a missing one leaves no buffer behind either.
                out.append(f"            wire.resolve(KalvenorWire::Symbol::{op.symbol});")
            out += [f"            {c}" for c in conversions]
            out.append(f"            wire.{op.symbol}({call});")
            out.append("        });")
        out += ["}", ""]
    return "\n".join(out)


# How the invoker takes an argument of each kind out of a QVariant.
FROM_VARIANT = {
    "text": "{v}.toString()",
    # Through a function: a conditional expression whose arms are temporaries with a
    # destructor, inside a co_await expression, is destroyed twice by GCC 12.
    "text?": "optionalText({v})",
    "bytes": "{v}.toByteArray()",
    "session id": "{v}.toUuid()",
    "text list": "{v}.toStringList()",
    "i32 list": "{v}.value<QList<int>>()",
    "bool": "{v}.toBool()",
    "i32": "int32_t({v}.toInt())",
    "u32": "uint32_t({v}.toUInt())",
    "u64": "uint64_t({v}.toULongLong())",
    "usize": "uint64_t({v}.toULongLong())",
}


def invoker(ops):
    out = [BANNER,
           "// Calls any operation of the bridge by its id with its arguments as values, for",
           "// tests that go over the whole table. See tests/bridge/bridge_invoke.h.",
           '#include "bridge_invoke.h"', "", "namespace kvtest {", "",
           "QCoro::Task<QVariant> invokeOperation(KalvenorImpl &bind, kv::ops::Op op, QVariantList args)",
           "{", "    args.resize(64);", "    switch (op) {"]
    for op in ops:
        params = ", ".join(FROM_VARIANT[a.type].format(v=f"args[{i}]") for i, a in enumerate(op.args))
        out.append(f"    case kv::ops::Op::{op.name}:")
        if op.mode == "async":
            if op.result == "nothing":
                out.append(f"        co_await bind.{op.name}({params});")
                out.append("        co_return QVariant();")
            else:
                out.append(f"        co_return toVariant(co_await bind.{op.name}({params}));")
        elif op.mode == "sync":
            if op.result == "nothing":
                out.append(f"        bind.{op.name}({params});")
                out.append("        co_return QVariant();")
            else:
                out.append(f"        co_return toVariant(bind.{op.name}({params}));")
        else:
            out.append(f"        co_return co_await listenOnce(bind, bind.{op.name}({params}));")
    out += ["    }", "    co_return QVariant();", "}", "", "} // namespace kvtest", ""]
    return "\n".join(out)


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
    write(os.path.join(outdir, "generated_wire.h"), wire_header(ops))
    write(os.path.join(outdir, "generated_bridge.h"), bridge_header(ops))
    write(os.path.join(outdir, "generated_bridge.cpp"), bridge_source(ops))
    write(os.path.join(outdir, "bridge_invoke.cpp"), invoker(ops))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
