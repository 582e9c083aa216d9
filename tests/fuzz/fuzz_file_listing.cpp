// A peer's directory listing ("file_dir" value) as the file-transfer model reads it: decoded,
// given paths by either side's rules, ordered by every key in both directions, and each
// entry's date and size formatted as the file list shows them.
#include "common/formatter/formatter.h"
#include "fuzz_support.h"
#include "models/file_records.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    kv::FileDirectory dir;
    try {
        dir = kv::FileDirectory::fromJsonText(fuzz::text(data, size));
    } catch (const std::exception &) {
        return 0;
    }
    const qsizetype count = dir.entries.size();
    for (const bool windows : {false, true}) {
        dir.format(windows, kv::SortBy::name);
        for (const kv::SortBy sort :
             {kv::SortBy::name, kv::SortBy::type, kv::SortBy::modified, kv::SortBy::size}) {
            for (const bool ascending : {true, false}) {
                dir.changeSortStyle(sort, ascending);
                fuzz::check(dir.entries.size() == count, "ordering keeps every entry");
            }
        }
    }
    for (const kv::EntryPtr &entry : dir.entries) {
        (void)entry->lastModified().toString();
        (void)kv::readableFileSize(double(entry->size));
    }
    return 0;
}
