/*
 * Looks a symbol up by name the first time its index is asked for and answers later calls from
 * m_addresses, where a null slot means "not looked up yet".
 */
#include "symbol_table.h"

#include "binding_error.h"

#include <dlfcn.h>

namespace kv {

SymbolTable::Lookup SymbolTable::processSymbols()
{
    return [](const char *name) -> void * { return dlsym(RTLD_DEFAULT, name); };
}

// The table keeps only a view of names, so that array must outlive it.
SymbolTable::SymbolTable(Lookup lookup, std::span<const char *const> names)
    : m_lookup(lookup ? std::move(lookup) : processSymbols()), m_names(names),
      m_addresses(names.size(), nullptr)
{}

void *SymbolTable::resolve(std::size_t index)
{
    if (void *address = m_addresses[index])
        return address;
    void *address = m_lookup(m_names[index]);
    if (!address) {
        throw brokenCall(QStringLiteral("undefined symbol: %1: the core does not export it")
                             .arg(QString::fromLatin1(m_names[index])));
    }
    m_addresses[index] = address;
    return address;
}

} // namespace kv
