// The peer tab's hot path: filtering, sorting and searching 10,000 peers once per keystroke
// of a typed word (after the sort key was chosen), and one online reply for 1,000 peers (the list's update, the cards'
// model and the repaint). Prints its figures; run it offscreen:
//   QT_QPA_PLATFORM=offscreen build/run/bench/bench_peers
#include "models/peers/peer_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "windows/main/peers/peer_card.h"
#include "windows/main/peers/peers_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace kv;

namespace {

// Builds the list as one JSON string, the form updatePeers() is given under "peers". All draws
// come from the caller's generator, so the number of peers made by one call also decides what the
// next call makes.
QString peersText(int count, QRandomGenerator &random)
{
    static const char *const words[] = {"office", "studio", "server", "laptop", "Kitchen",
                                        "nas", "Build", "media", "desk", "lab"};
    static const char *const platforms[] = {"Linux", "Windows", "Mac OS", "Android"};
    QJsonArray records;
    for (int i = 0; i < count; ++i) {
        // bounded() excludes its upper limit, so ids run from 100000000 to 999999998 and have nine
        // digits. Nothing here rejects a repeated id.
        const QString id = QString::number(100000000 + random.bounded(899999999));
        const QString word = QLatin1String(words[random.bounded(10)]);
        // The entries are evaluated from left to right, so moving or adding a draw changes every
        // later peer. About one peer in three gets an alias, such as "NAS17" for word "nas" at i =
        // 17; the others carry an empty one.
        records.append(QJsonObject{
            {"id", id},
            {"hostname", word + QStringLiteral("-%1").arg(random.bounded(1000))},
            {"username", QLatin1String(words[random.bounded(10)])},
            {"platform", QLatin1String(platforms[random.bounded(4)])},
            {"alias", random.bounded(3) == 0 ? word.toUpper() + QString::number(i) : QString()},
        });
    }
    return QString::fromUtf8(QJsonDocument(records).toJson(QJsonDocument::Compact));
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values: 20 samples yield index 10, the eleventh smallest. An empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The fixed seed gives the same peers and the same online splits in every run, so figures can
    // be compared.
    QRandomGenerator random(42);
    const auto window = makeWindowContext();
    WindowContext &context = *window;
    std::printf("cores %d\n", QThread::idealThreadCount());
    double keystrokeMedian = 0, keystrokeWorst = 0;

    // Keystrokes over 10,000 peers, sorted by host.
    {
        // The block destroys this list and its view before the second part, so they add no work to
        // the online replies.
        Peers list(context, QStringLiteral("bench peer"), QStringLiteral("load_bench_peers"));
        list.updatePeers(QJsonObject{{"peers", peersText(10000, random)}});
        PeersView view(context, PeerTabIndex::fav, list);
        view.resize(1200, 800);
        view.show();
        // Handles the events of showing the view now, so that they don't fall into the first
        // timing.
        QCoreApplication::processEvents();
        PeerPanelState &panel = peerPanelState(context);
        // A new sort key sorts the whole list once; the keystrokes then reuse that order.
        panel.sort() = QStringLiteral("Remote Host");
        QElapsedTimer sortTimer;
        sortTimer.start();
        view.matchNow();
        std::printf("new sort key over 10000 peers: %.2f ms\n", sortTimer.nsecsElapsed() / 1e6);
        QList<double> times;
        const QString word = QStringLiteral("studio-4");
        for (int round = 0; round < 5; ++round) {
            // Starts at the empty text and ends with the whole word: 9 searches for 8 characters,
            // 45 samples over five rounds.
            for (qsizetype n = 0; n <= word.size(); ++n) {
                panel.searchText = word.left(n);
                QElapsedTimer timer;
                timer.start();
                view.matchNow();
                times << timer.nsecsElapsed() / 1e6;
            }
        }
        const double worst = *std::max_element(times.cbegin(), times.cend());
        std::printf("keystrokes %lld over 10000 peers: median %.2f ms, worst %.2f ms\n",
                    static_cast<long long>(times.size()), median(times), worst);
        keystrokeMedian = median(times);
        keystrokeWorst = worst;
        // The panel state belongs to the context, which the next view shares; a leftover
        // "studio-4" would still be its search text. The sort key stays set.
        panel.searchText = QString();
    }

    // One online reply for 1,000 peers.
    Peers list(context, QStringLiteral("online peer"), QStringLiteral("load_online_peers"));
    list.updatePeers(QJsonObject{{"peers", peersText(1000, random)}});
    PeersView view(context, PeerTabIndex::fav, list);
    view.resize(1600, 1000);
    view.show();
    QCoreApplication::processEvents();
    QList<double> times, updates;
    for (int round = 0; round < 20; ++round) {
        QStringList on, off;
        // Puts each peer in exactly one of the two lists, before the timer starts.
        for (const Peer &peer : list.peers())
            ((random.bounded(2) == 0) ? on : off) << peer.id;
        QElapsedTimer timer;
        timer.start();
        list.updateOnlineState(QJsonObject{{"onlines", on.join(u',')}, {"offlines", off.join(u',')}});
        QCoreApplication::processEvents();
        // The timer keeps running, so this sample covers the update and its events, while the one
        // below also includes the repaint.
        updates << timer.nsecsElapsed() / 1e6;
        // repaint() paints before it returns, where update() would only queue the work beyond the
        // measurement.
        view.viewport()->repaint();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::printf("online reply for 1000 peers (%d cards on screen): median %.2f ms "
                "(model %.2f ms), worst %.2f ms\n",
                int(view.visibleIds().size()), median(times), median(updates),
                *std::max_element(times.cbegin(), times.cend()));
    std::printf("peers-keystroke-ms %.2f %.2f\n", keystrokeMedian, keystrokeWorst);
    std::printf("peers-online-ms %.2f\n", median(times));
    return 0;
}
