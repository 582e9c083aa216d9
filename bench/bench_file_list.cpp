// The file list with a 50,000-entry remote listing: from its "file_dir" event to the
// painted pane (the session's file model reads, orders and hands it to the pane's list),
// then the search filter and the header's sort per keystroke (with the part of it spent
// before painting), and the model's own parts. Printed, not asserted; the last line is
// "file-list-ms <event-to-painted> <worst-keystroke>", followed by the same for a hostile
// listing of as many entries in runs of 2,000 names equal but for case:
// "file-list-hostile-ms <event-to-painted> <worst-keystroke>". Run it under Xvfb or offscreen.
#include "app/app.h"
#include "dispatch.h"
#include "models/files/file_model.h"
#include "models/files/listing_reader.h"
#include "models/session/model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "paint_watch.h"
#include "platform/window_manager.h"
#include "utils/start_task.h"
#include "windows/files/file_manager_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <thread>

using namespace kv;

namespace {

QString listing(const QString &path, int count)
{
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const bool folder = i % 10 == 0;
        entries.append(
            QJsonObject{{"entry_type", folder ? 1 : 4},
                        {"name", QStringLiteral("%1entry-%2.%3")
                                     .arg(folder ? "dir-" : "")
                                     .arg((qint64(i) * 7919) % count)
                                     .arg(i % 3 == 0 ? "txt" : "bin")},
                        {"size", double((qint64(i) * 104729) % 10000000)},
                        {"modified_time", double(1700000000 + (qint64(i) * 31) % 100000)}});
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", 0}, {"path", path}, {"entries", entries}})
            .toJson(QJsonDocument::Compact));
}

// Runs of 2,000 ways of writing one name in small and capital letters, each run another name.
QString hostileListing(const QString &path, int count)
{
    const QString letters = QStringLiteral("abcdefghijk");
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const int run = i / 2000, bits = i % 2000;
        QString name = QString::number(run) + QLatin1Char('-');
        for (qsizetype k = 0; k < letters.size(); ++k)
            name += bits & (1 << k) ? letters[k].toUpper() : letters[k];
        const bool folder = i % 10 == 0;
        entries.append(
            QJsonObject{{"entry_type", folder ? 1 : 4},
                        {"name", name + (folder ? "" : ".txt")},
                        {"size", double((qint64(i) * 104729) % 10000000)},
                        {"modified_time", double(1700000000 + (qint64(i) * 31) % 100000)}});
    }
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{"id", 0}, {"path", path}, {"entries", entries}})
            .toJson(QJsonDocument::Compact));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    qunsetenv("KALVENOR_STANDIN_LOG");
    // The peer's answer comes from the benchmark, not from a simulated peer.
    standin::setHandler(kv::ops::Op::sessionReadRemoteDir,
                        [](const standin::Call &) { return standin::Outcome::ok(); });
    auto context = makeWindowContext();
    context->setWindowManager(std::make_shared<RecordingWindowManager>());
    context->currentDesktopType = DesktopType::fileTransfer;
    QCoro::waitFor(initEnv(*context, QStringLiteral("file transfer")));

    FileManagerPage::Args args;
    args.id = QStringLiteral("123456789");
    args.connect = false;
    FileManagerPage page(*context, args);
    // In the theme's colours and style sheet, as a window of the program shows it.
    context->theme().applyTo(&page);
    page.resize(1400, 800);
    page.show();
    QApplication::processEvents();
    PaintWatch watch;
    FileManagerView &pane = page.remotePane();
    FileListView &list = pane.list();
    list.viewport()->installEventFilter(&watch);
    FileModel &model = page.ffi().fileModel();

    const int count = 50000;
    // Opens the path, hands the pane its listing and times it to the painted pane, then
    // types the search word and taps the header; gives event to painted and the worst step.
    const auto measure = [&](const QString &path, const QString &listingText,
                             const QByteArray &word, const char *lead) {
        // The last run's selection and listing go first: their clearing is no part of this
        // run.
        model.remoteController().selectedItems().clear();
        const QString empty = QStringLiteral("/home/peer/empty");
        startTask(model.remoteController().openDirectory(empty), QStringLiteral("open: "));
        for (int i = 0; i < 20 && !model.fileFetcher().hasPendingRead(empty); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        model.receiveFileDir(QJsonObject{
            {"name", "file_dir"},
            {"value", QStringLiteral(R"({"id":0,"path":"/home/peer/empty","entries":[]})")},
            {"is_local", "false"}});
        while (model.remoteController().directory()->path != empty)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
        startTask(model.remoteController().openDirectory(path), QStringLiteral("open: "));
        for (int i = 0; i < 20 && !model.fileFetcher().hasPendingRead(path); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const QJsonObject event{
            {"name", "file_dir"}, {"value", listingText}, {"is_local", "false"}};
        QElapsedTimer timer;
        timer.start();
        const int before = watch.paints;
        model.receiveFileDir(event);
        while (watch.paints == before || pane.model().rowCount() < count ||
               model.remoteController().directory()->path != path)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        const double eventToPainted = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%sevent to painted         %.1f ms\n", lead, eventToPainted);

        // The rest of the pane (the path's crumbs, its buttons) may still be painting: a
        // user's first keystroke comes after it has settled.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 5);

        // Keystrokes: typing a search text, clearing it, and header clicks.
        double worst = 0;
        auto keystroke = [&](const QString &what, const std::function<void()> &step) {
            QElapsedTimer t;
            t.start();
            const int paints = watch.paints;
            step();
            const double stepMs = double(t.nsecsElapsed()) / 1e6;
            list.viewport()->update();
            while (watch.paints == paints)
                QApplication::processEvents(QEventLoop::AllEvents, 5);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            std::printf("%s%-24s %6.2f ms (before painting %.2f ms)\n", lead, qPrintable(what), ms,
                        stepMs);
        };
        QString text;
        for (const char c : word) {
            text += QLatin1Char(c);
            keystroke(QStringLiteral("search \"%1\"").arg(text), [&] { pane.onSearchText(text); });
        }
        keystroke(QStringLiteral("search cleared"), [&] { pane.onSearchText(QString()); });
        FileListHeader &header = pane.header();
        keystroke(QStringLiteral("sort by size"), [&] { header.tapColumn(SortBy::size); });
        keystroke(QStringLiteral("sort by size, down"), [&] { header.tapColumn(SortBy::size); });
        keystroke(QStringLiteral("sort by modified"), [&] { header.tapColumn(SortBy::modified); });
        keystroke(QStringLiteral("sort by name"), [&] { header.tapColumn(SortBy::name); });
        keystroke(QStringLiteral("select all"), [&] {
            model.remoteController().selectedItems().selectAll(
                model.remoteController().directory()->entries);
        });
        return std::pair{eventToPainted, worst};
    };
    const QString path = QStringLiteral("/home/peer/big");
    const QString ordinaryText = listing(path, count);
    std::printf("bench_file_list: platform %s, %u cores, entries %d\n",
                qPrintable(QGuiApplication::platformName()), std::thread::hardware_concurrency(),
                count);
#ifndef NDEBUG
    std::printf("note: a build without NDEBUG; use a release build for the real figures\n");
#endif
    const auto [eventToPainted, worst] = measure(path, ordinaryText, "entry-4", "");
    // The model's own parts, without the views: reading the listing, and one order.
    const QString again = listing(path, count);
    QElapsedTimer part;
    part.start();
    FileDirectory read = readListing(again);
    const double parsed = double(part.nsecsElapsed()) / 1e6;
    read.format(false, SortBy::name);
    std::printf("model: read and order    %.2f ms (read %.2f ms)\n",
                double(part.nsecsElapsed()) / 1e6, parsed);
    part.restart();
    read.changeSortStyle(SortBy::size, true);
    std::printf("model: order by size     %.2f ms\n", double(part.nsecsElapsed()) / 1e6);
    for (const char *text : {"e", "entry-4"}) {
        part.restart();
        const std::vector<int> rows = read.rowsHolding(QString::fromLatin1(text));
        std::printf("model: filter \"%s\"%*s %.2f ms (%zu rows)\n", text, int(9 - strlen(text)), "",
                    double(part.nsecsElapsed()) / 1e6, rows.size());
    }
    std::printf("file-list-ms %.1f %.1f\n", eventToPainted, worst);

    // The same with runs of names equal but for case, a shape a real folder can hold.
    const QString hostilePath = QStringLiteral("/home/peer/variants");
    const auto [hostilePainted, hostileWorst] =
        measure(hostilePath, hostileListing(hostilePath, count), "3-abC", "hostile: ");
    FileDirectory variants = readListing(hostileListing(hostilePath, count));
    part.restart();
    variants.format(false, SortBy::name);
    std::printf("hostile: model: order    %.2f ms\n", double(part.nsecsElapsed()) / 1e6);
    part.restart();
    variants.changeSortStyle(SortBy::size, true);
    std::printf("hostile: model: by size  %.2f ms\n", double(part.nsecsElapsed()) / 1e6);
    std::printf("file-list-hostile-ms %.1f %.1f\n", hostilePainted, hostileWorst);
    return 0;
}
