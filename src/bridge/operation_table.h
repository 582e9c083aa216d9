// The core's operations as data: name, native symbol, mode, result and arguments.
// The entries are generated from operations.txt at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace kv::ops {

enum class Mode { Async, Sync, Stream };

enum class Type {
    Text,
    OptText,
    Bytes,
    SessionId,
    TextList,
    I32List,
    OptI32List,
    Bool,
    OptBool,
    I32,
    OptI32,
    I64,
    U32,
    U64,
    Usize,
    F64,
    Nothing,
    EventToUI,
};

// Whether an argument's value may be logged: Secret (passwords, tokens, codes, PINs) and
// Private (what the user types or writes) never are.
enum class Privacy { Plain, Secret, Private };

struct Arg {
    std::string_view name;
    Type type;
    Privacy privacy = Privacy::Plain;
};

struct Operation {
    std::string_view name;   // the bridge method's name, e.g. "mainGetOption"
    std::string_view symbol; // the native symbol, e.g. "wire_main_get_option"
    Mode mode;
    Type result; // for streams: the type of each item
    std::span<const Arg> args;
    std::string_view family;

    // The symbol without its "wire_" prefix; names a stream's receive port.
    std::string_view debugName() const { return symbol.substr(5); }
};

// Every operation, in table order; index i is the operation whose Op value is i.
std::span<const Operation> operations();

// The operation of that bridge name, or null.
const Operation *findOperation(std::string_view name);

// The type word of the tables ("text", "session id", "i32 list?" ...).
std::string_view typeWord(Type type);

// The binding's five runtime symbols, and the raw frame symbol.
inline constexpr std::string_view kRuntimeSymbols[] = {
    "store_vesk_post_cobject", "new_uint_8_list_0",   "new_int_32_list_0",
    "new_StringList_0",        "free_WireSyncReturn",
};
inline constexpr std::string_view kFrameSymbol = "session_get_rgba";

} // namespace kv::ops

#include "operation_ids.h"
