// The IP whitelist as the user types it: splitting into entries and checking each.
#include "fuzz_support.h"
#include "models/settings/ip_whitelist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    const kv::WhitelistParse parsed = kv::parseWhitelist(input);
    if (parsed.ok()) {
        // What is stored passes again, unchanged.
        const kv::WhitelistParse again = kv::parseWhitelist(parsed.value);
        fuzz::check(again.ok() && again.value == parsed.value, "a stored whitelist changes");
    } else {
        fuzz::check(!kv::isValidWhitelistEntry(*parsed.invalidEntry),
                    "a refused entry is a valid entry");
    }
    kv::isValidWhitelistEntry(input);
    return 0;
}
