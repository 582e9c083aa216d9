// The two account panels with large accounts: the accessible-devices panel with 10,000
// device groups, 10,000 users and 10,000 peers (each search keystroke, from the typed text
// to the painted list and peers), and the address-book panel with a book of 10,000 tags and
// 10,000 peers (each chip tap, from the click to the painted chips and peers). Printed, not
// asserted; the last line is "account-panels-ms <worst keystroke> <worst tap>". Run it
// offscreen: QT_QPA_PLATFORM=offscreen build/run/bench/bench_account_panels
#include "app/app.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "paint_watch.h"
#include "platform/window_manager.h"
#include "windows/main/accounts/account_panels.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/peers/peers_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>

using namespace kv;

namespace {

// Used for the groups, users, tags and both sets of peers. The peers below are spread with (i * 7)
// % kCount and (i * 13) % kCount. As 7 and 13 share no factor with 10,000, each user and each
// device group gets exactly one peer; another count should keep that property.
constexpr int kCount = 10000;

// Runs the step and the event loop until each watched view has painted again; the time.
double untilPainted(const std::function<void()> &step, const QList<PaintWatch *> &watches)
{
    // The counts are taken before the step, so a paint that happens inside the step itself is
    // counted too.
    QList<int> before;
    for (PaintWatch *watch : watches)
        before << watch->paints;
    QElapsedTimer timer;
    timer.start();
    step();
    // One further paint of a view is enough, and several count the same. A view that the step
    // leaves untouched holds up the whole wait.
    const auto allPainted = [&] {
        for (qsizetype i = 0; i < watches.size(); ++i)
            if (watches[i]->paints == before[i])
                return false;
        return true;
    };
    // The wait ends after ten seconds without an error, so a view that never painted shows up as a
    // figure of about 10,000 ms.
    while (!allPainted() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Takes its own copy, so sorting leaves the caller's order alone. With an even number of values it
// gives the upper of the two middle ones: for eight taps that is values[4], the fifth smallest. An
// empty list gives 0.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Sends a left press and release to the middle of the widget. sendEvent delivers directly, so the
// widget's handlers have run by the time this returns and their cost falls within the timed step.
void click(QWidget *widget)
{
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The button being released is named, but the set of buttons still held is empty, as in a real
    // release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

} // namespace

// Each panel has a block of its own, so the first one is destroyed before the second is built.
// Both blocks go in the same order: fill the models, build the view and the panel, let the first
// paints pass, and only then install the paint watches and measure.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Declared before the window context and so destroyed after it: the directory is still there
    // while the context is torn down.
    QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    qunsetenv("KALVENOR_STANDIN_LOG");
    auto window = makeWindowContext();
    WindowContext &context = *window;
    context.setWindowManager(std::make_shared<RecordingWindowManager>());
    // waitFor runs an event loop until the task has finished, so the set-up is complete before the
    // models are touched.
    QCoro::waitFor(initEnv(context, QStringLiteral("main")));
    FFI &ffi = context.globalFfi();
    ffi.userModel().userName = QStringLiteral("user-42");
    std::printf("bench_account_panels: platform %s, %d cores\n",
                qPrintable(QGuiApplication::platformName()), QThread::idealThreadCount());
#ifndef NDEBUG
    std::printf("note: a build without NDEBUG; use a release build for the real figures\n");
#endif

    // The accessible devices: groups, users and peers, each peer in a group and of a user.
    double keystrokeWorst = 0;
    {
        GroupModel &groups = ffi.groupModel();
        QList<DeviceGroupPayload> deviceGroups;
        QList<UserPayload> users;
        QList<Peer> peers;
        for (int i = 0; i < kCount; ++i) {
            deviceGroups << DeviceGroupPayload{QStringLiteral("group-%1").arg(i)};
            UserPayload user;
            user.name = QStringLiteral("user-%1").arg(i);
            users << user;
            Peer peer;
            peer.id = QString::number(100000000 + i);
            peer.hostname = QStringLiteral("host-%1").arg(i);
            // For example, peer 6 belongs to user-42, the word typed below, and peer 1429 to
            // user-3, since 10,003 % 10,000 is 3.
            peer.loginName = QStringLiteral("user-%1").arg((i * 7) % kCount);
            peer.device_group_name = QStringLiteral("group-%1").arg((i * 13) % kCount);
            peers << peer;
        }
        groups.groupLoading = false;
        groups.deviceGroups = deviceGroups;
        groups.users = users;
        groups.peers() = peers;
        // Sent after the lists are filled, so that whatever acts on the event finds the peers in
        // place.
        QCoro::waitFor(context.platformFfi().tryHandle(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("load_group_peers")}}));
        PeersView *view = myGroupPeersView(context);
        MyGroupPanel panel(context, view);
        panel.resize(1200, 800);
        panel.show();
        QElapsedTimer shown;
        shown.start();
        // Lets the first layout and paints pass, so that they are not taken for the answer to the
        // first keystroke.
        while (shown.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        PaintWatch listPaints, peerPaints;
        // The watches sit on the viewports because a scroll area's contents are painted there, not
        // on the view itself.
        panel.itemList()->viewport()->installEventFilter(&listPaints);
        view->viewport()->installEventFilter(&peerPaints);
        QList<double> times;
        const QString word = QStringLiteral("user-42");
        QLineEdit *field = panel.searchField();
        for (int round = 0; round < 3; ++round) {
            // Starts with the whole word and deletes it letter by letter down to the empty text:
            // eight texts a round, 24 times in all. The last one leaves the search empty for the
            // row taps that follow.
            for (qsizetype n = word.size(); n >= 0; --n) {
                const QString text = word.left(n);
                const double ms = untilPainted(
                    [&] {
                        // setText does not emit textEdited, which Qt keeps for edits by the user,
                        // so the signal is emitted by hand.
                        field->setText(text);
                        emit field->textEdited(text);
                    },
                    {&listPaints, &peerPaints});
                if (round == 0) {
                    QElapsedTimer match;
                    match.start();
                    // Run once more by itself after the keystroke's time has been taken, so it
                    // adds nothing to that figure.
                    view->matchNow();
                    std::printf("search \"%s\"%*s %6.2f ms (%d rows, %d cards; the peers' "
                                "match alone %.2f ms)\n",
                                qPrintable(text), int(8 - text.size()), "", ms,
                                panel.itemList()->model()->rowCount(), view->model()->rowCount(),
                                double(match.nsecsElapsed()) / 1e6);
                }
                times << ms;
            }
        }
        // A tap on a row of the list: the selection narrows the peers.
        for (int round = 0; round < 4; ++round) {
            QListView *list = panel.itemList();
            // Fetched anew in each round, as an index must not be kept across changes of the
            // model. Rows 0 and 1 take turns.
            const QModelIndex index = list->model()->index(round % 2, 0);
            const double ms = untilPainted(
                [&] {
                    // Calls the tap's function directly, so the delivery of a mouse event is not
                    // in this figure, unlike the chip taps below.
                    tapAccessibleItem(groups, index.data(AccessibleItemsModel::NameRole).toString(),
                                      index.data(AccessibleItemsModel::GroupRole).toBool());
                },
                {&listPaints, &peerPaints});
            times << ms;
            std::printf("tap on a row              %6.2f ms\n", ms);
        }
        // The list holds the 24 keystrokes and the four row taps, so the median and the worst
        // figure cover both.
        keystrokeWorst = *std::max_element(times.cbegin(), times.cend());
        std::printf("accessible devices: %d groups, %d users, %d peers: median %.2f ms, "
                    "worst %.2f ms\n",
                    kCount, kCount, kCount, median(times), keystrokeWorst);
    }

    // The address book: one book of 10,000 tags and 10,000 peers, from the book cache.
    double tapWorst = 0;
    {
        const QString token = QStringLiteral("bench-token");
        QCoro::waitFor(context.bind().mainSetLocalOption(QStringLiteral("access_token"), token));
        QJsonArray tags, peers;
        // A colour is an opaque alpha byte over the upper 24 bits of a product that wraps at 32
        // bits. For tag-2 the product is 0x3C6EF362, which gives 0xFF3C6EF3. The value goes in as
        // a qint64 because it does not fit a signed 32-bit int.
        QJsonObject colors;
        for (int i = 0; i < kCount; ++i) {
            const QString tag = QStringLiteral("tag-%1").arg(i);
            tags.append(tag);
            // Every second tag without a colour of its own.
            if (i % 2 == 0)
                colors.insert(tag, qint64(0xFF000000u | quint32(i * 2654435761u) >> 8));
        }
        // Each peer names two tags, so tag-3 is on peer 3 and on peer 1429. Peers 0 and 5000 name
        // the same tag twice, because i and i * 7 leave the same remainder there.
        for (int i = 0; i < kCount; ++i)
            peers.append(
                QJsonObject{{"id", QString::number(200000000 + i)},
                            {"hostname", QStringLiteral("host-%1").arg(i)},
                            {"username", "ann"},
                            {"platform", "Linux"},
                            {"tags", QJsonArray{QStringLiteral("tag-%1").arg(i % kCount),
                                                QStringLiteral("tag-%1").arg((i * 7) % kCount)}}});
        // The colours are a JSON text inside the JSON, while the tags and peers are plain arrays.
        const QJsonObject cache{
            {"access_token", token},
            {"ab_entries", QJsonArray{QJsonObject{
                               {"guid", "g1"},
                               {"name", kPersonalAbName},
                               {"tags", tags},
                               {"tag_colors", QString::fromUtf8(QJsonDocument(colors).toJson())},
                               {"peers", peers}}}}};
        // The save is awaited so that it is complete before loadCache is called.
        QCoro::waitFor(context.bind().mainSaveAb(
            QString::fromUtf8(QJsonDocument(cache).toJson(QJsonDocument::Compact))));
        AbModel &ab = ffi.abModel();
        ab.dummyAb().abLoading = false;
        ab.cacheLoadStarted = false;
        QCoro::waitFor(ab.loadCache());
        ab.currentName = kPersonalAbName;
        QCoro::waitFor(ab.refreshTab());
        ab.current().abLoading = false;
        ab.callbackPeerUpdate();
        QApplication::processEvents();
        // Nothing checks that the book was loaded; these two counts, 10,000 each, are where a
        // failed load would show.
        std::printf("book: %lld tags, %lld peers\n",
                    static_cast<long long>(ab.current().tags.size()),
                    static_cast<long long>(ab.current().peers.size()));

        PeersView *view = addressBookPeersView(context);
        // Started after the peers view is made, so the figure covers the panel's construction, its
        // showing and one pass of the event loop.
        QElapsedTimer built;
        built.start();
        AddressBookPanel panel(context, view);
        panel.resize(1200, 800);
        panel.show();
        QApplication::processEvents();
        std::printf("panel built and shown     %6.2f ms\n", double(built.nsecsElapsed()) / 1e6);
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        PaintWatch chipPaints, peerPaints;
        view->viewport()->installEventFilter(&peerPaints);
        QList<double> times;
        for (int round = 0; round < 8; ++round) {
            // The chips in sight: "Untagged" and the first tags.
            AddressBookTag *chip = nullptr;
            // The chip is looked up by name in each round instead of keeping a pointer across
            // taps, and outside the timed step. Tags 0 to 3 are each tapped twice.
            for (AddressBookTag *c : panel.findChildren<AddressBookTag *>())
                if (c->name() == QStringLiteral("tag-%1").arg(round % 4)) {
                    chip = c;
                    break;
                }
            // Leaves with an error code before the closing figures line, so a broken run gives no
            // result to compare.
            if (!chip) {
                std::printf("no chip\n");
                return 1;
            }
            // The tapped chip and the peers beside the panel, painted anew.
            chip->installEventFilter(&chipPaints);
            const double ms = untilPainted([&] { click(chip); }, {&chipPaints, &peerPaints});
            // One watch serves all the chips in turn; taking it off here keeps paints of earlier
            // chips out of the next round's count.
            chip->removeEventFilter(&chipPaints);
            std::printf("tap on %-18s %6.2f ms (%lld selected, %d cards)\n",
                        qPrintable(chip->name()), ms,
                        static_cast<long long>(ab.current().selectedTags.value().size()),
                        view->model()->rowCount());
            times << ms;
        }
        tapWorst = *std::max_element(times.cbegin(), times.cend());
        std::printf("address book: chip taps median %.2f ms, worst %.2f ms\n", median(times),
                    tapWorst);
    }
    std::printf("account-panels-ms %.2f %.2f\n", keystrokeWorst, tapWorst);
    return 0;
}
