// A peer's directory listing ("file_dir" value) as the file-transfer model reads it: decoded
// (the one-pass reader checked against the document reader), given paths by either side's
// rules, ordered by every key in both directions, and each entry's date and size formatted
// as the file list shows them. Ordering is linear or n log n in the listing whatever its
// names: an ordering that takes far longer than its size allows (of this thread's processor
// time, so that a busy machine does not count) is a finding.
#include "fuzz_support.h"
#include "models/files/file_records.h"
#include "models/files/listing_reader.h"
#include "models/window/formatter.h"
#include "models/window/json_strict.h"

#include <ctime>
#include <exception>
#include <optional>

namespace {

double threadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString text = fuzz::text(data, size);
    // The one-pass reader and the document reader agree: both refuse, or both read the same.
    std::optional<kv::FileDirectory> byDocument;
    try {
        byDocument = kv::FileDirectory::fromJson(kv::json::parseObject(text));
    } catch (const std::exception &) {
    }
    kv::FileDirectory dir;
    try {
        dir = kv::readListing(text);
    } catch (const std::exception &) {
        fuzz::check(!byDocument, "the one-pass reader refuses only what the document reader does");
        return 0;
    }
    fuzz::check(byDocument.has_value(),
                "the one-pass reader reads only what the document reader does");
    fuzz::check(dir.id == byDocument->id && dir.path == byDocument->path &&
                    dir.entries.size() == byDocument->entries.size(),
                "both readers read the same listing");
    for (qsizetype i = 0; i < dir.entries.size(); ++i) {
        const kv::Entry &a = *dir.entries[i];
        const kv::Entry &b = *byDocument->entries[i];
        fuzz::check(a.entryType == b.entryType && a.modifiedTime == b.modifiedTime &&
                        a.name == b.name && a.size == b.size,
                    "both readers read the same entries");
    }
    const qsizetype count = dir.entries.size();
    // Far above what a sanitizer build takes for an n log n ordering of this many entries
    // (some milliseconds per thousand), far below what comparing every pair of them takes.
    const double allowedMs = 250 + 0.1 * double(count);
    const double started = threadMs();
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
    fuzz::check(threadMs() - started < allowedMs,
                "ordering takes time in proportion to the listing's size");
    for (const kv::EntryPtr &entry : dir.entries) {
        (void)entry->lastModified().toString();
        (void)kv::readableFileSize(double(entry->size));
    }
    return 0;
}
