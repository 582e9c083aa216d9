#include "models/file_records.h"

#include "common/formatter/formatter.h"
#include "common/json_strict.h"
#include "models/native_model.h"
#include "platform/path_util.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace kv {

QString sortByText(SortBy sort)
{
    switch (sort) {
    case SortBy::name:
        return QStringLiteral("Name");
    case SortBy::type:
        return QStringLiteral("Type");
    case SortBy::modified:
        return QStringLiteral("Modified");
    case SortBy::size:
        return QStringLiteral("Size");
    }
    return {};
}

QString jobStateDisplay(WindowContext &context, JobState state)
{
    switch (state) {
    case JobState::none:
        return translate(context, QStringLiteral("Waiting"));
    case JobState::inProgress:
        return translate(context, QStringLiteral("Transfer file"));
    case JobState::done:
        return translate(context, QStringLiteral("Finished"));
    case JobState::error:
        return translate(context, QStringLiteral("Error"));
    case JobState::paused:
        return {};
    }
    return {};
}

Entry Entry::fromJson(const QJsonObject &json)
{
    Entry entry;
    const qint64 type = json::requireInt(json, u"entry_type");
    if (type < INT_MIN || type > INT_MAX)
        throw json::DecodeError("type error: \"entry_type\" is out of range");
    entry.entryType = int(type);
    entry.modifiedTime = json::requireInt(json, u"modified_time");
    entry.name = json::requireString(json, u"name");
    entry.size = json::requireInt(json, u"size");
    return entry;
}

QDateTime Entry::lastModified() const
{
    return QDateTime::fromMSecsSinceEpoch(modifiedTime * 1000);
}

FileDirectory FileDirectory::fromJson(const QJsonObject &json)
{
    FileDirectory dir;
    dir.id = json::requireInt(json, u"id");
    dir.path = json::requireString(json, u"path");
    const QJsonArray entries = json::requireArray(json, u"entries");
    dir.entries.reserve(entries.size());
    for (const QJsonValue &value : entries)
        dir.entries.append(
            std::make_shared<Entry>(Entry::fromJson(json::requireObject(value, u"entries[]"))));
    return dir;
}

FileDirectory FileDirectory::fromJsonText(const QString &text)
{
    return fromJson(json::parseObject(text));
}

void FileDirectory::format(bool isWindows, std::optional<SortBy> sort)
{
    for (const EntryPtr &entry : entries)
        entry->path = PathUtil::join(path, entry->name, isWindows);
    if (sort)
        changeSortStyle(*sort);
}

namespace {

// The extension the type order uses: the text after the last ".", or the whole name.
QString extensionOf(const QString &lowerName)
{
    const qsizetype dot = lowerName.lastIndexOf(u'.');
    return dot < 0 ? lowerName : lowerName.mid(dot + 1);
}

struct Keyed {
    EntryPtr entry;
    QString lowerName;
    QString extension;
    qint64 size = 0;
    qint64 time = 0;
};

} // namespace

void FileDirectory::changeSortStyle(SortBy sort, bool ascending)
{
    // A name ranks by the size and time the table holds for it.
    QHash<QString, qint64> sizeByName, timeByName;
    sizeByName.reserve(entries.size());
    timeByName.reserve(entries.size());
    for (const EntryPtr &entry : entries) {
        sizeByName.insert(entry->name, entry->size);
        timeByName.insert(entry->name, entry->modifiedTime);
    }
    std::vector<Keyed> folders, files;
    for (const EntryPtr &entry : entries) {
        Keyed keyed{entry,
                    entry->name.toLower(),
                    {},
                    sizeByName.value(entry->name),
                    timeByName.value(entry->name)};
        if (sort == SortBy::type && entry->isFile())
            keyed.extension = extensionOf(keyed.lowerName);
        if (sort != SortBy::modified && !entry->isFile())
            folders.push_back(std::move(keyed));
        else
            files.push_back(std::move(keyed));
    }
    const auto byName = [](const Keyed &a, const Keyed &b) { return a.lowerName < b.lowerName; };
    std::stable_sort(folders.begin(), folders.end(), byName);
    switch (sort) {
    case SortBy::name:
        std::stable_sort(files.begin(), files.end(), byName);
        break;
    case SortBy::type:
        std::stable_sort(files.begin(), files.end(),
                         [](const Keyed &a, const Keyed &b) { return a.extension < b.extension; });
        break;
    case SortBy::size:
        std::stable_sort(files.begin(), files.end(),
                         [](const Keyed &a, const Keyed &b) { return a.size > b.size; });
        break;
    case SortBy::modified:
        std::stable_sort(files.begin(), files.end(),
                         [](const Keyed &a, const Keyed &b) { return a.time > b.time; });
        break;
    }
    if (!ascending) {
        std::reverse(folders.begin(), folders.end());
        std::reverse(files.begin(), files.end());
    }
    QList<EntryPtr> ordered;
    ordered.reserve(entries.size());
    for (Keyed &keyed : folders)
        ordered.append(std::move(keyed.entry));
    for (Keyed &keyed : files)
        ordered.append(std::move(keyed.entry));
    entries = std::move(ordered);
}

void FileDirectory::clear()
{
    entries.clear();
    id = 0;
    path.clear();
}

QString JobProgress::display(WindowContext &context) const
{
    if (type == JobType::transfer && state == JobState::done && err == u"skipped")
        return translate(context, QStringLiteral("Skipped"));
    // A cancelled step reads "Cancel" in every kind of row.
    if (err == u"cancel")
        return translate(context, QStringLiteral("Cancel"));
    return jobStateDisplay(context, state);
}

QString JobProgress::getStatus(WindowContext &context)
{
    const qint64 fileCount = fileNumReported ? fileNum + 1 : fileNum;
    qint64 shown;
    if (state == JobState::done) {
        finishedSize = totalSize;
        shown = numEntries;
    } else {
        shown = std::min(fileCount, numEntries);
    }
    const QString filesPart = QStringLiteral("%1/%2 %3")
                                  .arg(shown)
                                  .arg(numEntries)
                                  .arg(translate(context, QStringLiteral("files")));
    const QString totalPart = totalSize > 0 ? readableFileSize(double(totalSize)) : QString();
    const QString progressPart = finishedSize > 0 && totalSize > 0
                                     ? readableFileSize(double(finishedSize)) +
                                           QStringLiteral(" / ") +
                                           readableFileSize(double(totalSize))
                                     : QString();
    QString line;
    const auto append = [&line](const QString &separator, const QString &part) {
        if (part.isEmpty())
            return;
        if (!line.isEmpty())
            line += separator;
        line += part;
    };
    switch (type) {
    case JobType::deleteFile:
        return display(context);
    case JobType::deleteDir:
        if (state == JobState::done || state == JobState::error)
            line = display(context);
        append(QStringLiteral(" "), filesPart);
        append(QStringLiteral(", "), totalPart);
        return line;
    case JobType::transfer:
        if (state != JobState::inProgress && state != JobState::none)
            line = display(context);
        append(QStringLiteral(", "), filesPart);
        if (state != JobState::inProgress)
            append(QStringLiteral(", "), totalPart);
        else
            append(QStringLiteral(", "), progressPart);
        return line;
    }
    return line;
}

} // namespace kv
