// The IP whitelist's text: the entries a user typed, split and checked. Plain logic, apart
// from the dialog that edits it, so that anything handling outside text can call it.
#pragma once

#include <QString>

#include <optional>

namespace kv {

// Whether one whitelist entry is an IPv4 or IPv6 address, or a network written as an address,
// "/" and a prefix length (IPv4: 1 to 32, IPv6: 1 to 128). IPv4 numbers and prefix lengths
// are decimal without leading zeros; IPv6 is written in hexadecimal groups (no embedded IPv4,
// no zone). Linear in the entry's length.
bool isValidWhitelistEntry(const QString &entry);

struct WhitelistParse {
    // The value to store: the entries joined by ","; empty for an empty text.
    QString value;
    // The first entry that is neither an address nor a network (possibly the empty text);
    // none when all pass.
    std::optional<QString> invalidEntry;
    bool ok() const { return !invalidEntry; }
};
// Splits the text (trimmed) at every run of blanks (any Unicode blank), line breaks, commas
// and semicolons and checks each entry; an empty text is the empty value.
WhitelistParse parseWhitelist(const QString &text);

} // namespace kv
