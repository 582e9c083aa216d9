// The native symbols of the core, looked up lazily by name through a lookup function.
// KalvenorWire (generated from the operation table) derives from it and has one method
// per symbol.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace kv {

class SymbolTable {
public:
    // Answers the address of a symbol of the host process, or null when there is none.
    using Lookup = std::function<void *(const char *name)>;

    // The host process's own symbols: dlsym(RTLD_DEFAULT, name).
    static Lookup processSymbols();

    // names: every symbol of the table, by index. An empty lookup means processSymbols().
    SymbolTable(Lookup lookup, std::span<const char *const> names);

    // The symbol's address, looked up on its first use and kept for the table's life. A
    // failed lookup stores nothing (the next use tries again) and throws a broken-call
    // BindingError; other symbols are not affected.
    void *resolve(std::size_t index);
    bool isResolved(std::size_t index) const { return m_addresses[index] != nullptr; }
    const char *symbolName(std::size_t index) const { return m_names[index]; }
    std::size_t symbolCount() const { return m_names.size(); }

private:
    Lookup m_lookup;
    std::span<const char *const> m_names;
    std::vector<void *> m_addresses;
};

} // namespace kv
