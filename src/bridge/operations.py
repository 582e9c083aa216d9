"""Reads the core's operation table (operations.txt).

Shared by the code generators; only the Python standard library is used, so that the
build needs nothing beyond python3.
"""

import re
from dataclasses import dataclass, field

MODES = ("async", "sync", "stream")

# Type words of arguments and results, with their C++ enumerator in kv::ops::Type.
TYPES = {
    "text": "Text",
    "text?": "OptText",
    "bytes": "Bytes",
    "session id": "SessionId",
    "text list": "TextList",
    "i32 list": "I32List",
    "i32 list?": "OptI32List",
    "bool": "Bool",
    "bool?": "OptBool",
    "i32": "I32",
    "i32?": "OptI32",
    "i64": "I64",
    "u32": "U32",
    "u64": "U64",
    "usize": "Usize",
    "f64": "F64",
    "nothing": "Nothing",
    "EventToUI": "EventToUI",
}

# How an argument crosses into native code.
ARG_C_TYPES = {
    "text": "wire_uint_8_list *",
    "text?": "wire_uint_8_list *",
    "bytes": "wire_uint_8_list *",
    "session id": "wire_uint_8_list *",
    "text list": "wire_StringList *",
    "i32 list": "wire_int_32_list *",
    "bool": "bool",
    "i32": "int32_t",
    "u32": "uint32_t",
    "u64": "uint64_t",
    "usize": "uintptr_t",
}


# Marks of an argument whose value never reaches a log: "secret" (passwords, tokens,
# codes, PINs) and "private" (what the user types or writes: typed text, key names,
# terminal input, chat and notes).
PRIVACY = {"": "Plain", "secret": "Secret", "private": "Private"}


@dataclass
class Arg:
    name: str
    type: str
    privacy: str = ""


@dataclass
class Operation:
    name: str
    mode: str
    result: str
    args: list = field(default_factory=list)
    symbol: str = ""
    family: str = ""

    @property
    def debug_name(self):
        return self.symbol[len("wire_"):]


def snake_symbol(name):
    return "wire_" + re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), name)


class TableError(Exception):
    pass


def load(path):
    ops = []
    family = ""
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line:
                continue
            if line.startswith("#"):
                family = line.lstrip("#").strip()
                continue
            cols = [c.strip() for c in line.split("|")]
            if len(cols) not in (4, 5):
                raise TableError(f"{path}:{number}: expected 4 or 5 columns")
            name, mode, result, args = cols[:4]
            if not re.fullmatch(r"[a-z][A-Za-z0-9]*", name):
                raise TableError(f"{path}:{number}: bad operation name {name!r}")
            if mode not in MODES:
                raise TableError(f"{path}:{number}: bad mode {mode!r}")
            if result not in TYPES:
                raise TableError(f"{path}:{number}: bad result type {result!r}")
            op = Operation(name, mode, result, family=family)
            if args:
                for part in args.split(","):
                    m = re.fullmatch(r"\s*(\w+)\s*:\s*(.+?)\s*(?:\[(\w+)\])?\s*", part)
                    if (not m or m.group(2) not in ARG_C_TYPES
                            or (m.group(3) or "") not in PRIVACY):
                        raise TableError(f"{path}:{number}: bad argument {part.strip()!r}")
                    op.args.append(Arg(m.group(1), m.group(2), m.group(3) or ""))
            op.symbol = cols[4] if len(cols) == 5 and cols[4] else snake_symbol(name)
            ops.append(op)
    names = [o.name for o in ops]
    symbols = [o.symbol for o in ops]
    if len(set(names)) != len(names) or len(set(symbols)) != len(symbols):
        raise TableError(f"{path}: operation names and symbols must be unique")
    return ops


RUNTIME_SYMBOLS = [
    "store_vesk_post_cobject",
    "new_uint_8_list_0",
    "new_int_32_list_0",
    "new_StringList_0",
    "free_WireSyncReturn",
]
FRAME_SYMBOL = "session_get_rgba"


def c_params(op):
    """The native parameter list of an operation symbol."""
    params = [] if op.mode == "sync" else ["int64_t port_"]
    params += [f"{ARG_C_TYPES[a.type]}{'' if ARG_C_TYPES[a.type].endswith('*') else ' '}{a.name}"
               for a in op.args]
    return ", ".join(params) if params else "void"


def c_return(op):
    return "WireSyncReturn" if op.mode == "sync" else "void"


# The bridge's C++ types (generated_bridge.h). Arguments are passed by const reference
# where they are not scalars.
CPP_ARG_TYPES = {
    "text": "const QString &",
    "text?": "const std::optional<QString> &",
    "bytes": "const QByteArray &",
    "session id": "const QUuid &",
    "text list": "const QStringList &",
    "i32 list": "const QList<int> &",
    "bool": "bool ",
    "i32": "int32_t ",
    "u32": "uint32_t ",
    "u64": "uint64_t ",
    "usize": "uint64_t ",
}

# The argument conversion of KalvenorPlatform for the kinds that are buffers.
API2WIRE = {
    "text": "api2wire_String",
    "text?": "api2wire_opt_String",
    "bytes": "api2wire_uint_8_list",
    "session id": "api2wire_Uuid",
    "text list": "api2wire_StringList",
    "i32 list": "api2wire_int_32_list",
}

# The core's allocators that the argument conversion of each buffer kind calls.
ALLOCATORS = {
    "text": ("new_uint_8_list_0",),
    "text?": ("new_uint_8_list_0",),
    "bytes": ("new_uint_8_list_0",),
    "session id": ("new_uint_8_list_0",),
    "text list": ("new_StringList_0", "new_uint_8_list_0"),
    "i32 list": ("new_int_32_list_0",),
}

# Result (and stream item) types with their result conversion (kv::detail).
CPP_RESULT_TYPES = {
    "text": ("QString", "wire2api_String"),
    "text?": ("std::optional<QString>", "wire2api_opt_String"),
    "text list": ("QStringList", "wire2api_StringList"),
    "bool": ("bool", "wire2api_bool"),
    "bool?": ("std::optional<bool>", "wire2api_opt_box_autoadd_bool"),
    "i32": ("int32_t", "wire2api_i32"),
    "i32?": ("std::optional<int32_t>", "wire2api_opt_box_autoadd_i32"),
    "i64": ("qint64", "wire2api_i64"),
    "usize": ("uint64_t", "wire2api_usize"),
    "f64": ("double", "wire2api_f64"),
    "i32 list?": ("std::optional<QList<int>>", "wire2api_opt_int_32_list"),
    "nothing": ("void", "wire2api_unit"),
    "EventToUI": ("EventToUI", "wire2api_event_to_ui"),
}


def cpp_return(op):
    """The C++ return type of the bridge method of an operation."""
    result = CPP_RESULT_TYPES[op.result][0]
    if op.mode == "async":
        return f"QCoro::Task<{result}>"
    if op.mode == "stream":
        return f"kv::Stream<{result}>"
    return result


def cpp_params(op, defaults):
    """The C++ parameter list of the bridge method: the arguments, then the ignored hint."""
    params = [f"{CPP_ARG_TYPES[a.type]}{a.name}" for a in op.args]
    params.append("const QVariant &hint = {}" if defaults else "const QVariant & /*hint*/")
    return ", ".join(params)
