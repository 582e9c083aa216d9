// What users do to peers and books beyond connecting: the card menus per kind, their actions
// against the stand-in core and the account-server fixture, the selection bar's batch
// actions, the address-book dialogs and the two account panels.
#include "account_server.h"
#include "await_task.h"
#include "fake_scheduler.h"
#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "platform/url_opener.h"
#include "settings_dialog_fixture.h"
#include "standin_fixture.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/main/accounts/account_panels.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/accounts/book_dropdown.h"
#include "windows/main/accounts/color_picker.h"
#include "windows/main/peers/peer_menus.h"
#include "windows/main/peers/peer_tab_page.h"
#include "windows/main/peers/peers_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <optional>

using namespace kv;
using accountserver::AccountServer;
using accountserver::ServerState;
using I = PeerMenuItem;

// QTest keeps the cells of a data table as QVariants, so a struct needs this before it can be a
// column that QFETCH reads back. The macro specialises a template of Qt's and has to stand at
// global scope, outside the namespace below.
Q_DECLARE_METATYPE(PeerMenuFacts)

namespace {

const QString kDemoToken = QStringLiteral("kalvenor-demo-token-0001");

// Reads the seed file anew on each call and hands the state over by value, so what one test
// changes on its server does not reach the next. A seed that cannot be read ends the whole run
// through qFatal, with the reader's own message, since the tests that start a server have nothing
// to run against.
ServerState demoSeed()
{
    QString error;
    std::optional<ServerState> state = AccountServer::readSeed(
        QStringLiteral(KV_ACCOUNT_SERVER_SEEDS "/demo.json"), &error);
    if (!state)
        qFatal("%s", qPrintable(error));
    // Dereferencing the optional gives an lvalue, which would be copied into the result; the move
    // takes the state out of the local that is about to go anyway.
    return std::move(*state);
}

// Turns a menu into one line of short words, so that a failed comparison prints both menus in
// readable form. For example, connect, the divider and delete become "connect | delete".
QString names(const QList<PeerMenuItem> &items)
{
    // Indexed by the enumerator's number, 0 for "connect" to 18 for "delete", so these 19 words
    // must follow the order of PeerMenuItem exactly. An enumerator put in the middle shifts the
    // words after it, and one added at the end needs its own word or the lookup runs past the
    // array.
    static const char *const text[] = {
        "connect", "file", "camera", "terminal", "admin", "tcp", "relay", "|", "rename",
        "forget", "+fav", "-fav", "+ab", "wol", "shared", "tag", "note", "existIn", "delete"};
    QStringList out;
    for (PeerMenuItem item : items)
        out << QLatin1String(text[int(item)]);
    return out.join(QLatin1Char(' '));
}

// Builds the facts from keywords, so a data row names just what holds and the rest keeps its
// default; facts({}) is a peer with nothing set. A key has to be spelled as below: one that
// matches none of them changes nothing and raises no error.
PeerMenuFacts facts(std::initializer_list<const char *> on)
{
    PeerMenuFacts f;
    for (const char *key : on) {
        const QByteArray k(key);
        // Each key is compared with all seven words, and or-ing keeps what an earlier key has set.
        // Plain assignment would leave just the last key's flag standing.
        f.favorite |= k == "fav";
        f.hasPassword |= k == "password";
        f.signedIn |= k == "in";
        f.bookWritable |= k == "writable";
        f.bookPersonal |= k == "personal";
        f.bookHasTags |= k == "tags";
        f.canAddToOtherBook |= k == "other";
    }
    return f;
}

// A payload with just its name set; the lists and filters tested here are matched by that name.
UserPayload user(const QString &name)
{
    UserPayload payload;
    payload.name = name;
    return payload;
}

} // namespace

// A test that needs the core calls start(), then signIn() if it works on books, and builds its
// widgets on ctx(); cleanup() takes everything down again. Tests of plain functions, such as
// menuPerKind and lists, do without all this. Waiting is done with the QTRY macros or
// testing::await, because answers from the server and the core arrive through the event loop.
class TestPeerActions : public QObject {
    Q_OBJECT

private:
    // Declared before the window so that destruction, which runs in reverse order, takes the
    // window down first, while the server it was pointed at still exists.
    std::unique_ptr<AccountServer> m_server;
    std::unique_ptr<testing::SettingsDialogWindow> m_window;

    // Valid only after start() has built the window; before that, and after cleanup(), the pointer
    // is null. The same holds for ab() and root().
    WindowContext &ctx() { return *m_window->context; }
    AbModel &ab() { return ctx().globalFfi().abModel(); }
    // Builds a fresh server and then a window whose scenario points at it. The order is fixed: the
    // old window goes before the server it was using is replaced, and the server has to be running
    // before its address can be written into the scenario. The recent peers are optional and their
    // key is left out when there are none.
    void start(const QJsonArray &recent = {})
    {
        m_window.reset();
        m_server = std::make_unique<AccountServer>(demoSeed());
        QVERIFY(m_server->start() != 0);
        QJsonObject scenario{{"server", QJsonObject{{"apiServer", m_server->url().toString()}}}};
        if (!recent.isEmpty())
            scenario.insert("peers", QJsonObject{{"recent", recent}});
        m_window = std::make_unique<testing::SettingsDialogWindow>(
            QJsonDocument(scenario).toJson(QJsonDocument::Compact));
    }
    // Signs in by planting the state and not through a login dialog: the token goes into the core,
    // the name into the user model, and then the books are pulled with both in place. On return
    // the current book is loaded. The pull leaves its own requests in the server's log, so tests
    // that count requests call clearLog() after this.
    void signIn()
    {
        testing::await(ctx().bind().mainSetLocalOption(QStringLiteral("access_token"), kDemoToken));
        ctx().globalFfi().userModel().userName = QStringLiteral("demo");
        testing::await(ab().pullAb(ForcePullAb::listAndCurrent));
        // Tests read the book's peers and tags straight afterwards, so the current book's own pull
        // has to be over as well.
        QTRY_VERIFY(!ab().current().pulling);
    }
    // Counts the logged requests whose path begins with the prefix. "/api/ab/peer/add" therefore
    // counts additions to whichever book, while "/api/ab/peer/add/ab-team" counts those to one
    // book. The log grows until clearLog(), so a test clears it before the step it wants to
    // measure.
    int requestsTo(const QString &prefix) const
    {
        int count = 0;
        for (const auto &request : m_server->requestLog())
            count += request.path.startsWith(prefix);
        return count;
    }
    // Whether the dialog shown runs a submit (its OK was pressed and the call not answered).
    bool submitting() const
    {
        // findChildren lists the dialog's descendants at every depth and the cast picks out the
        // DialogState among them. With no dialog shown the answer is false too, the same as for an
        // idle dialog, so a caller that expects the dialog to stay has to check that separately.
        if (CustomAlertDialog *dialog = m_window->shown())
            for (QObject *child : dialog->findChildren<QObject *>())
                if (auto *state = dynamic_cast<DialogState *>(child); state && state->inProgress())
                    return true;
        return false;
    }
    // The peer tabs shown at the address-book tab.
    std::unique_ptr<PeerTabPage> bookTab()
    {
        // The page has no parent and is a window of its own, so the caller owns it. It refers to
        // the window's context and must be gone before cleanup() resets that window; held in a
        // local of the test, it is.
        auto page = std::make_unique<PeerTabPage>(ctx());
        page->resize(900, 500);
        page->show();
        testing::await(page->handleTabSelection(int(PeerTabIndex::ab)));
        return page;
    }
    // An option that was switched off or not set reads as an empty string here, which is what the
    // tests compare with.
    QString peerOption(const QString &id, const QString &key)
    {
        return testing::await(ctx().bind().mainGetPeerOption(id, key));
    }
    QWidget *root() const { return m_window->root.get(); }
    // Sends the click to the native window and not to a widget, so Qt looks up the widget under
    // the point as it does for a real pointer. If a dialog or another widget covers the target,
    // that one receives the click and the test notices.
    void clickAt(QPoint inRoot)
    {
        QTest::mouseClick(root()->windowHandle(), Qt::LeftButton, {}, inRoot);
    }
    QPoint inRoot(QWidget *view, QPointF at) const { return view->mapTo(root(), at.toPoint()); }
    // The view as its window shows it (over what lies beneath it).
    static QImage shown(QWidget *view)
    {
        // Grabs from the top-level window and cuts out the view's rectangle, so parts the view
        // leaves unpainted show what its ancestors paint there. Grabbing the view alone would miss
        // that. The fixed format lets pixel() be compared directly with values such as 0xFFFF9800,
        // and (0, 0) in the image is the view's top left corner.
        QWidget *top = view->window();
        return top->grab(QRect(view->mapTo(top, QPoint()), view->size()))
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
    // The middle of the first spot (from the top left) drawn in exactly the colour within
    // the view, in the coordinates of the widget in; none when fewer than a swatch's worth
    // of pixels are drawn there.
    static std::optional<QPoint> drawnAt(QWidget *view, QRgb color, QWidget *in)
    {
        // Scans row by row, takes the first match as the anchor and averages the positions of the
        // matches near it. The comparison is exact, so the blended pixels along an antialiased
        // edge do not count.
        const QImage image = shown(view);
        std::optional<QPoint> first;
        qint64 sumX = 0, sumY = 0, count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != color)
                    continue;
                if (!first)
                    first = QPoint(x, y);
                // Keeps the average within one spot when the colour is drawn in several places.
                // With the anchor at (40, 0), a match at (70, 10) is 30 + 10 = 40 away and counts;
                // one at (76, 20) is 36 + 20 = 56 away and is left out.
                if ((QPoint(x, y) - *first).manhattanLength() > 48)
                    continue;
                sumX += x;
                sumY += y;
                ++count;
            }
        }
        // A full 10 by 10 square just passes. Below that the matches are taken for stray pixels
        // and not for something a user could aim at.
        if (count < 100)
            return std::nullopt;
        return view->mapTo(in, QPoint(int(sumX / count), int(sumY / count)));
    }
    // Opens the colour picker of the chip as its user does: a right click on the chip, then
    // "Change Color" in its menu.
    ColorPicker *openColourPicker(AddressBookTag *chip)
    {
        // Right click, menu entry, then picker, each step waited for. Gives null when the menu,
        // its entry or the picker does not appear, so the caller checks the pointer and its test
        // fails there. The chip must already lie visible in the root window, because the click is
        // aimed at its place there.
        QTest::mouseClick(root()->windowHandle(), Qt::RightButton, {},
                          inRoot(chip, chip->rect().center()));
        // On failure the QTRY macros leave the enclosing function with a bare return, which does
        // not compile in one that returns a pointer. The lambda gives them a void function to
        // leave; control then goes on below, which is why the menu is looked up and tested for
        // null once more.
        [] { QTRY_VERIFY_WITH_TIMEOUT(openPopupMenu(), 10000); }();
        QWidget *menu = openPopupMenu();
        if (!menu)
            return nullptr;
        QLabel *entry = nullptr;
        for (QLabel *label : menu->findChildren<QLabel *>())
            if (label->text() == u"Change Color")
                entry = label;
        if (!entry)
            return nullptr;
        // The menu is a window of its own, so the click goes to its handle, in its coordinates and
        // not in the root's.
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                          entry->mapTo(menu, entry->rect().center()));
        ColorPicker *picker = nullptr;
        // The lambda again serves the macro's bare return. It captures by reference so that the
        // picker found while polling is still there afterwards; after a timeout it stays null and
        // is returned as such.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(
                (picker = m_window->find<ColorPicker>(QStringLiteral("colorPicker"))), 10000);
        }();
        return picker;
    }
    // The colours sent for the tag, in order.
    QList<quint32> coloursSent(const QString &tag) const
    {
        // Reads the colours from the request bodies, so a test sees what went over the wire and
        // not what the model believes. A request for another tag is passed over by its name.
        QList<quint32> sent;
        for (const auto &request : m_server->requestLog()) {
            if (!request.path.startsWith(u"/api/ab/tag/update"))
                continue;
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            // An opaque colour such as 0xFF2196F3 is larger than a signed 32-bit number can hold,
            // so it is read as 64 bits and then narrowed to the plain ARGB value the tests compare
            // with.
            if (body.value("name").toString() == tag)
                sent << quint32(body.value("color").toInteger());
        }
        return sent;
    }

private slots:
    // QTest runs this after each test function and each data row, also after a failed one. The
    // window goes before the server it talks to, and the scenario overrides are dropped last so
    // that the next start() begins from its own scenario. Resetting the pointers is harmless in
    // tests that did not call start().
    void cleanup()
    {
        m_window.reset();
        m_server.reset();
        standin::clearScenarioOverrides();
    }

    // Each row gives the tab, the peer's platform and hash, the facts and the menu expected from
    // them, in the words of names(). Neighbouring rows differ in few inputs, so a failing one
    // points to the rule that broke.
    void menuPerKind_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<PeerMenuFacts>("facts");
        QTest::addColumn<QString>("items");
        // The opening that rows without a platform share: "tcp" is in it, "admin" is not. The
        // Windows row adds "admin" before "tcp", and the Android row leaves "tcp" out.
        const QString head = "connect file camera terminal tcp relay";
        // Written as plain numbers and cast back to PeerTabIndex in the test, so they have to
        // match that enum's values.
        const int recent = 0, fav = 1, lan = 2, ab = 3, group = 4;
        // Shows what each input adds: the platform brings "admin", the stored password "forget",
        // the favourite flag turns "+fav" into "-fav", and being signed in brings "+ab".
        QTest::newRow("recent windows, favourite, password, signed in")
            << recent << "Windows" << "" << facts({"fav", "password", "in"})
            << "connect file camera terminal admin tcp relay | rename forget -fav +ab | delete";
        QTest::newRow("recent android, signed out")
            << recent << "Android" << "" << facts({})
            << "connect file camera terminal relay | rename +fav | delete";
        // The favourite flag is deliberately not set, and still "-fav" is expected: on this tab
        // the tab itself decides, not the flag.
        QTest::newRow("favourite kind always removes")
            << fav << "" << "" << facts({}) << head + " | rename -fav | delete";
        QTest::newRow("discovered: wol straight after the switch")
            << lan << "" << "" << facts({"fav", "in"}) << head + " wol -fav +ab | delete";
        // The book is not writable here, so the hash and the tags bring neither "forget" nor
        // "tag". With no group of edits left there is no divider either.
        QTest::newRow("book rule 1: no edits, exist in stays")
            << ab << "" << "h" << facts({"in", "tags"}) << head + " existIn";
        // The fullest menu of a personal book. Against the next row, the hash brings "forget", the
        // tags "tag" and a second book "+ab".
        QTest::newRow("personal book, peer with hash, tags, another book")
            << ab << "" << "h" << facts({"in", "writable", "personal", "tags", "other"})
            << head + " | rename forget tag note +ab existIn | delete";
        QTest::newRow("personal book, peer without hash, no tags, only book")
            << ab << "" << "" << facts({"in", "writable", "personal"})
            << head + " | rename note existIn | delete";
        // A shared book offers "shared" where a personal one offers "forget", although the peer
        // has a hash in both cases.
        QTest::newRow("shared writable book")
            << ab << "" << "h" << facts({"in", "writable", "tags"})
            << head + " | rename shared tag note existIn | delete";
        QTest::newRow("accessible device, signed in") << group << "" << "" << facts({"in"})
                                                      << head + " +ab";
        QTest::newRow("accessible device, signed out") << group << "" << "" << facts({}) << head;
    }
    // Runs without start(): the menu has to follow from the tab, the peer and the facts alone,
    // with no context to ask.
    void menuPerKind()
    {
        QFETCH(int, tab);
        QFETCH(QString, platform);
        QFETCH(QString, hash);
        QFETCH(PeerMenuFacts, facts);
        QFETCH(QString, items);
        Peer peer;
        peer.id = QStringLiteral("123456789");
        peer.platform = platform;
        peer.hash = hash;
        QCOMPARE(names(peerMenuItems(PeerTabIndex(tab), peer, facts)), items);
    }

    void labelsAndFactsFromTheCore()
    {
        start(QJsonArray{QJsonObject{{"id", "123456789"}, {"platform", "Windows"}}});
        Peer peer;
        peer.id = QStringLiteral("123456789");
        // The id appears in the label only once the peer has an alias. Without one the plain
        // "Connect" is expected; with "Office" set it becomes "Connect 123456789".
        QCOMPARE(peerMenuLabel(ctx(), I::connect, peer), QStringLiteral("Connect"));
        peer.alias = QStringLiteral("Office");
        QCOMPARE(peerMenuLabel(ctx(), I::connect, peer), QStringLiteral("Connect 123456789"));
        QCOMPARE(peerMenuLabel(ctx(), I::terminal, peer), QStringLiteral("Terminal (beta)"));
        QCOMPARE(peerMenuLabel(ctx(), I::sharedPassword, peer),
                 QStringLiteral("Set shared password"));
        // A peer that already holds a password gets the wording for changing it, in place of the
        // one for setting it.
        peer.password = QStringLiteral("x");
        QCOMPARE(peerMenuLabel(ctx(), I::sharedPassword, peer), QStringLiteral("Change Password"));
        // The favourites decide the entry; signed out there is no "Add to address book".
        testing::await(ctx().bind().mainStoreFav({QStringLiteral("123456789")}));
        PeerMenuFacts read = testing::await(readPeerMenuFacts(ctx(), PeerTabIndex::recent, peer));
        QVERIFY(read.favorite);
        QVERIFY(!read.signedIn);
        testing::await(ctx().bind().mainStoreFav({}));
        read = testing::await(readPeerMenuFacts(ctx(), PeerTabIndex::recent, peer));
        QVERIFY(!read.favorite);
    }

    // Covers two actions that end in the core's peer options: the relay switch, which writes "Y"
    // or an empty string, and the rename, which writes the alias unless the text is unchanged.
    void relaySwitchAndRename()
    {
        start();
        const QString id = QStringLiteral("123456789");
        const QString key = QStringLiteral("force-always-relay");
        testing::await(setAlwaysRelay(ctx(), id, true));
        QCOMPARE(peerOption(id, key), QStringLiteral("Y"));
        testing::await(setAlwaysRelay(ctx(), id, false));
        QCOMPARE(peerOption(id, key), QString());
        // Renaming to the same text stores nothing; a new one is the core's alias.
        testing::await(ctx().bind().mainSetPeerAlias(id, QStringLiteral("old")));
        testing::await(applyRename(ctx(), PeerTabIndex::recent, id, QStringLiteral("old"),
                                   QStringLiteral("old")));
        // The first rename cannot tell a skipped write from a repeated one, as "old" is the result
        // either way. So the core's alias is changed behind its back and the same rename is run
        // again: a write would bring "old" back, a skipped one leaves "kept".
        testing::await(ctx().bind().mainSetPeerAlias(id, QStringLiteral("kept")));
        testing::await(applyRename(ctx(), PeerTabIndex::recent, id, QStringLiteral("old"),
                                   QStringLiteral("old")));
        QCOMPARE(peerOption(id, QStringLiteral("alias")), QStringLiteral("kept"));
        testing::await(applyRename(ctx(), PeerTabIndex::recent, id, QStringLiteral("kept"),
                                   QStringLiteral("new")));
        QCOMPARE(peerOption(id, QStringLiteral("alias")), QStringLiteral("new"));
    }

    // The admin flag is an environment variable of the process, so a value left behind would also
    // apply to the next terminal opened. Both entries therefore have to end with it empty.
    void terminalAdminOnlyForItsTerminal()
    {
        start();
        Peer peer;
        peer.id = QStringLiteral("123456789");
        const QString env = QStringLiteral("IS_TERMINAL_ADMIN");
        // Plants a leftover flag, as if an earlier admin terminal had not cleared it; opening the
        // plain terminal has to remove it.
        ctx().bind().mainSetEnv(env, QStringLiteral("Y"));
        testing::await(runPeerMenuItem(ctx(), nullptr, PeerTabIndex::recent, peer, I::terminal));
        QCOMPARE(ctx().bind().mainGetEnv(env), QString());
        // Whatever this entry sets for its own terminal has to be cleared again by the time its
        // task has finished.
        testing::await(
            runPeerMenuItem(ctx(), nullptr, PeerTabIndex::recent, peer, I::terminalAdmin));
        QCOMPARE(ctx().bind().mainGetEnv(env), QString());
    }

    // The order of the favourites is the user's, so adding appends and removing closes the gap,
    // and neither sorts.
    void favouritesKeepOrder()
    {
        start();
        testing::await(ctx().bind().mainStoreFav({QStringLiteral("2"), QStringLiteral("1")}));
        // "1" is stored already and keeps its place instead of moving to the end or appearing
        // twice: 2, 1 plus 3, 1, 4 gives 2, 1, 3, 4.
        testing::await(addFavorites(ctx(), {"3", "1", "4"}));
        QCOMPARE(testing::await(ctx().bind().mainGetFav()), (QStringList{"2", "1", "3", "4"}));
        // "9" is no favourite and is passed over; taking out "1" leaves the others in their order.
        testing::await(deletePeersOfTab(ctx(), PeerTabIndex::fav, {"1", "9"}));
        QCOMPARE(testing::await(ctx().bind().mainGetFav()), (QStringList{"2", "3", "4"}));
    }

    // Changes to a book's peer go to the account server, and a rename also reaches the core's
    // alias for that peer. Both places are checked, because one could be updated without the
    // other.
    void bookRenameAndDeleteReachTheServer()
    {
        start();
        signIn();
        m_server->clearLog();
        // An unchanged alias sends nothing. This runs before the real rename, so the count of
        // exactly 1 below belongs to that one alone.
        testing::await(applyRename(ctx(), PeerTabIndex::ab, "123456789", "办公室", "办公室"));
        QCOMPARE(requestsTo("/api/ab/peer/update"), 0);
        testing::await(applyRename(ctx(), PeerTabIndex::ab, "123456789", "办公室", "Office"));
        QCOMPARE(requestsTo("/api/ab/peer/update"), 1);
        QCOMPARE(ab().find("123456789")->alias, QStringLiteral("Office"));
        QCOMPARE(peerOption("123456789", "alias"), QStringLiteral("Office"));
        testing::await(deletePeersOfTab(ctx(), PeerTabIndex::ab, {"223456789"}));
        QVERIFY(!ab().idContainByCurrent("223456789"));
    }

    void addTagDialog()
    {
        start();
        signIn();
        m_server->clearLog();
        // Spaces, commas, semicolons and line breaks all part names, and the empty pieces between
        // neighbouring separators are dropped.
        QCOMPARE(splitTagNames(" a, b;c\nd "), (QStringList{"a", "b", "c", "d"}));
        abAddTagDialog(ctx());
        QTRY_VERIFY(m_window->find<QPlainTextEdit>("tagsField"));
        // "Untagged" is a reserved name. One reserved word refuses the whole entry, so the
        // acceptable "x" beside it is not sent either.
        m_window->find<QPlainTextEdit>("tagsField")->setPlainText("x Untagged");
        QVERIFY(m_window->click("OK"));
        // Refused: nothing sent, the dialog stays with its text.
        QVERIFY(m_window->shown());
        QCOMPARE(requestsTo("/api/ab/tag/add"), 0);
        m_window->find<QPlainTextEdit>("tagsField")->setPlainText("a, b;c\nd");
        QVERIFY(m_window->click("OK"));
        // One request per name: a, b, c and d make 4. The dialog closes after them, and the tags
        // are waited for separately because they show once the book has them.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo("/api/ab/tag/add"), 4, 10000);
        QTRY_VERIFY(!m_window->shown());
        QTRY_VERIFY_WITH_TIMEOUT(ab().currentAbTags().contains("d"), 10000);
    }

    // Goes through both outcomes in one dialog: a refusal that leaves it open with an error in the
    // field, then an id that is accepted and added once.
    void addIdDialog()
    {
        start();
        signIn();
        m_server->clearLog();
        addIdToCurrentAbDialog(ctx());
        QTRY_VERIFY(m_window->find<DialogTextField>("idField"));
        // A duplicate is refused before any request.
        m_window->find<DialogTextField>("idField")->lineEdit()->setText("123 456 789");
        QVERIFY(m_window->click("OK"));
        QCOMPARE(requestsTo("/api/ab/peer/add"), 0);
        QCOMPARE(m_window->find<DialogTextField>("idField")->errorText(),
                 std::optional<QString>("ID already exists"));
        m_window->find<DialogTextField>("idField")->lineEdit()->setText("987654321");
        // The blanks around the alias are expected to be trimmed; the book ends up with "New".
        m_window->find<QLineEdit>("aliasField")->setText("  New  ");
        QVERIFY(m_window->click("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->shown(), 10000);
        QCOMPARE(requestsTo("/api/ab/peer/add"), 1);
        QCOMPARE(ab().find("987654321")->alias, QStringLiteral("New"));
    }

    // First a change that fails and leaves the dialog open, then one that succeeds although OK is
    // clicked twice.
    void sharedPasswordDialog()
    {
        start();
        signIn();
        Peer peer;
        peer.id = QStringLiteral("123456789");
        // The personal book keeps no shared password: the change fails, the dialog stays.
        setSharedAbPasswordDialog(ctx(), kPersonalAbName, peer);
        QTRY_VERIFY(m_window->find<PasswordWidget>("sharedPasswordField"));
        // The peer has no password yet, so there is nothing to remove, and OK stays disabled while
        // the field is empty.
        QVERIFY(!m_window->find<QPushButton>("Remove"));
        QVERIFY(!m_window->find<QPushButton>("OK")->isEnabled());
        m_window->find<PasswordWidget>("sharedPasswordField")->lineEdit()->setText("pw");
        QVERIFY(m_window->click("OK"));
        // Waits for the submit to end before looking. Checked right after the click, the dialog
        // would still be open in either case, and the test would prove nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!submitting(), 10000);
        QVERIFY(m_window->find<PasswordWidget>("sharedPasswordField"));
        m_window->closeAll();
        // In a shared book a second OK while the first runs sends nothing more.
        testing::await(ab().setCurrentName(QStringLiteral("团队 Team")));
        // Changing the book starts a pull. Once that is over the log is cleared, so the count
        // below holds just the password's own request.
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current().pulling, 10000);
        m_server->clearLog();
        peer.id = QStringLiteral("423456789");
        setSharedAbPasswordDialog(ctx(), QStringLiteral("团队 Team"), peer);
        QTRY_VERIFY(m_window->find<PasswordWidget>("sharedPasswordField"));
        m_window->find<PasswordWidget>("sharedPasswordField")->lineEdit()->setText("pw");
        QVERIFY(m_window->click("OK"));
        // The result is not checked, since it does not matter whether this click is taken. What
        // counts is the single request found below.
        m_window->click("OK");
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->shown(), 10000);
        QCOMPARE(requestsTo("/api/ab/peer/update"), 1);
    }

    // The check gives the error text, or nullopt for a name that may be used. The new name is
    // trimmed before it is compared: " Linux " collides with "Linux", and blanks alone count as
    // empty.
    void tagRenameCheck()
    {
        start();
        signIn();
        QCOMPARE(validateTagRename(ctx(), "工作", "  "), std::optional<QString>("Can not be empty"));
        QVERIFY(validateTagRename(ctx(), "工作", " Untagged "));
        QCOMPARE(validateTagRename(ctx(), "工作", "Linux"), std::optional<QString>("Already exists"));
        QCOMPARE(validateTagRename(ctx(), "工作", " Linux "),
                 std::optional<QString>("Already exists"));
        // A tag's own name is in the list too, but keeping it is no collision.
        QCOMPARE(validateTagRename(ctx(), "工作", "工作"), std::nullopt);
        QCOMPARE(validateTagRename(ctx(), "工作", "Work"), std::nullopt);
    }

    // Drives the selection bar with one stored favourite among three recent peers: which buttons
    // show with nothing selected and with everything selected, and in which order the batch adds
    // its favourites.
    void selectionBar()
    {
        start(QJsonArray{QJsonObject{{"id", "111111111"}}, QJsonObject{{"id", "222222222"}},
                         QJsonObject{{"id", "333333333"}}});
        testing::await(ctx().bind().mainStoreFav({QStringLiteral("222222222")}));
        PeerTabModel &tabs = ctx().globalFfi().peerTabModel();
        auto *page = new PeerTabPage(ctx(), m_window->root.get());
        page->resize(800, 400);
        page->show();
        testing::await(page->handleTabSelection(0));
        // The rows in the view and the model's cached peers are filled separately. The selection
        // below reads the cache, so both have to be there before the test goes on.
        QTRY_COMPARE_WITH_TIMEOUT(page->view(0)->cards().rowCount(), 3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(tabs.currentTabCachedPeers().size(), 3, 10000);
        // A widget that does not exist counts as not shown, so the negative checks hold whether a
        // button is hidden or was not created.
        const auto shown = [page](const char *name) {
            auto *w = page->findChild<QWidget *>(QLatin1String(name));
            return w && w->isVisible();
        };
        tabs.setMultiSelectionMode(true);
        // Selection mode alone does not bring the batch actions; they need at least one peer
        // selected.
        QVERIFY(!shown("peerBatchDelete") && !shown("peerBatchFav"));
        // Selected last to first: the new favourites come in that order after the stored one.
        const QList<Peer> peers = tabs.currentTabCachedPeers();
        for (int i = 2; i >= 0; --i)
            tabs.select(peers[i]);
        QVERIFY(shown("peerBatchDelete") && shown("peerBatchFav"));
        // Signed out: no "Add to address book", no "Edit Tag".
        QVERIFY(!shown("peerBatchAddToAb") && !shown("peerBatchTags"));
        // With all three peers selected there is nothing left to select, so this button is gone.
        QVERIFY(!shown("peerSelectAll"));
        // The stored favourite comes first, then the others in the order they were selected. If
        // the cache holds 111111111, 222222222, 333333333, the result is 222222222, 333333333,
        // 111111111.
        QStringList expected{"222222222"};
        for (int i = 2; i >= 0; --i) {
            if (peers[i].id != "222222222")
                expected << peers[i].id;
        }
        QTest::mouseClick(page->findChild<QWidget *>("peerBatchFav"), Qt::LeftButton);
        // The bar leaves selection mode when its action is done, which makes this the moment when
        // the stored favourites can be read.
        QTRY_VERIFY_WITH_TIMEOUT(!tabs.multiSelectionMode(), 10000);
        QCOMPARE(testing::await(ctx().bind().mainGetFav()), expected);
        delete page;
    }

    // In a book the user may not change, the chips have no menu and the panel's own menu keeps
    // just the entries that alter the view. The end of the test uses the personal book to show the
    // limit on its size.
    void readOnlyBookPanel()
    {
        start();
        signIn();
        testing::await(ab().setCurrentName(QStringLiteral("Support (read-only)")));
        // Both conditions are needed: that the book in use is now the read-only one, and that its
        // content has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current().isWritable() && !ab().current().pulling, 10000);
        AddressBookPanel panel(ctx(), addressBookPeersView(ctx()));
        panel.resize(700, 400);
        panel.show();
        QTRY_VERIFY(!panel.findChildren<AddressBookTag *>().isEmpty());
        for (AddressBookTag *chip : panel.findChildren<AddressBookTag *>())
            QVERIFY(!chip->hasMenu());
        panel.openMenu(panel.mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(openPopupMenu());
        QStringList labels;
        // Labels without text, such as those that hold an icon, are left out, so the comparison is
        // about the entries alone.
        for (QLabel *label : openPopupMenu()->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                labels << label->text();
        QCOMPARE(labels, (QStringList{"Unselect all tags", "Filter by intersection"}));
        openPopupMenu()->close();
        // A full book opens no "Add ID".
        testing::await(ab().setCurrentName(kPersonalAbName));
        // Lowers the limit to one peer, which the demo's personal book already exceeds.
        ab().maxPeerOneAb = 1;
        addIdToCurrentAbDialog(ctx());
        // Gives a dialog that was queued for showing the chance to appear; otherwise its absence
        // would prove nothing.
        QCoreApplication::processEvents();
        QVERIFY(!m_window->shown());
    }

    // A book's first pull, with nothing to show yet, draws a spinner where the peers go,
    // never the tip of an empty book; once loaded and still empty, the tip.
    void firstPullIsNotDrawnAsEmpty()
    {
        start();
        signIn();
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current().pulling, 10000);
        AddressBookPanel panel(ctx(), addressBookPeersView(ctx()));
        panel.resize(700, 400);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // isVisible() alone is also true for a widget clipped away or covered by a sibling, so the
        // region that can be seen must not be empty either. The window check leaves out widgets
        // that have not been placed in this panel.
        const auto drawn = [&panel](auto *widget) {
            return widget && widget->isVisible() && !widget->visibleRegion().isEmpty() &&
                   widget->window() == &panel;
        };
        // The peers view draws the tip over its whole area while its list is empty.
        auto *peers = panel.findChild<PeersView *>();
        QVERIFY(peers);
        QCOMPARE(peers->emptyTip(), translate(ctx(), QStringLiteral("empty_address_book_tip")));
        const auto tipDrawn = [&] { return drawn(peers) && peers->list().peers().isEmpty(); };
        const auto spinnerDrawn = [&] {
            for (auto *spinner : panel.findChildren<CircularProgressIndicator *>())
                if (drawn(spinner))
                    return true;
            return false;
        };
        // Recreates a first pull by hand: no peers, no tags, loading set. The lists are emptied
        // directly, so callbackPeerUpdate() has to tell the views; the switch of abLoading further
        // down is followed without such a call.
        BaseAb &book = ab().current();
        book.peers.clear();
        book.tags.clear();
        book.abLoading = true;
        ab().callbackPeerUpdate();
        QTRY_VERIFY(spinnerDrawn());
        QVERIFY(!tipDrawn());
        // Nothing but the loading flag changes here, so the move from spinner to tip can come from
        // that flag alone.
        book.abLoading = false;
        QTRY_VERIFY(tipDrawn());
        QVERIFY(!spinnerDrawn());
    }

    void webConsoleOnlyForWebAddresses_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<int>("opened");
        // An empty server leaves the fixture's own address in place, which is a web address and is
        // opened once.
        QTest::newRow("http") << "" << 1;
        QTest::newRow("file") << "file:///etc/passwd" << 0;
        QTest::newRow("script") << "javascript:alert(1)" << 0;
    }
    // Clicks the menu entry and counts the addresses that reach the opener. The recorder takes its
    // place, so no browser starts; the test keeps a shared pointer to read it after handing it to
    // the context.
    void webConsoleOnlyForWebAddresses()
    {
        QFETCH(QString, server);
        QFETCH(int, opened);
        start();
        signIn();
        auto recorder = std::make_shared<RecordingUrlOpener>();
        setUrlOpener(ctx(), recorder);
        // Changed after signing in, because the sign-in still needs the real fixture to answer.
        // Only the menu entry meets the odd address.
        if (!server.isEmpty())
            testing::await(ctx().bind().mainSetOption(QStringLiteral("api-server"), server));
        AddressBookPanel panel(ctx(), addressBookPeersView(ctx()));
        panel.resize(700, 400);
        panel.show();
        panel.openMenu(panel.mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(openPopupMenu());
        QWidget *row = nullptr;
        for (QLabel *label : openPopupMenu()->findChildren<QLabel *>())
            if (label->text() == QStringLiteral("More on the web console"))
                row = label->parentWidget();
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        // The address is read from the core: once its answer is in, the choice is made.
        standinfixture::settleCore();
        QCOMPARE(recorder->opened.size(), opened);
    }

    void lists()
    {
        // The personal book comes first, then an empty name that stands for the divider, then the
        // others in order.
        QCOMPARE(orderedBookNames({"b", kPersonalAbName, "A"}),
                 (QStringList{kPersonalAbName, QString(), "A", "b"}));
        // With no other book there is nothing to divide, so the empty name is left out.
        QCOMPARE(orderedBookNames({kPersonalAbName}), QStringList{kPersonalAbName});
        // The panel searches the stored names, the dialog's field the shown ones; the
        // divider stays only without a search text.
        const QList<BookEntry> books{
            {kPersonalAbName, "我的地址簿"}, {"", ""}, {"Team", "Team"}};
        const auto shown = [&](const QString &text, BookMatch match) {
            QStringList out;
            // The divider has an empty name and is written as "|", so the expectations show
            // whether it was kept.
            for (const BookEntry &entry : filterBookEntries(books, text, match))
                out << (entry.name.isEmpty() ? QStringLiteral("|") : entry.name);
            return out;
        };
        QCOMPARE(shown("", BookMatch::stored), (QStringList{kPersonalAbName, "|", "Team"}));
        // The personal book's stored name differs from the text shown for it, which tells the two
        // kinds of matching apart: this word is found in the stored name, the Chinese one below
        // only in the shown text.
        QCOMPARE(shown("ADDRESS", BookMatch::stored), QStringList{kPersonalAbName});
        QCOMPARE(shown("地址", BookMatch::stored), QStringList());
        QCOMPARE(shown("地址", BookMatch::shown), QStringList{kPersonalAbName});
        // The search ignores case and looks inside the names: "AL" is in "Sales" and in "alice",
        // but not in "Lab" or "bob".
        const AccessibleItems items =
            accessibleItems({{"Sales"}, {"Lab"}}, {user("alice"), user("bob")}, "AL");
        QCOMPARE(items.groups, QStringList{"Sales"});
        QCOMPARE(items.users, QStringList{"alice"});
    }

    void chipLongPressOpensItsMenu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("menuFlag");
        QTest::addColumn<bool>("opens");
        QTest::newRow("tag with its menu") << "Work" << true << true;
        QTest::newRow("tag in a dialog") << "Work" << false << false;
        // The reserved tag has no menu even though the flag asks for one.
        QTest::newRow("Untagged never") << QString(kUntagged) << true << false;
    }
    // Plays a long press and then a short click, with time under the test's control. Where the
    // chip has a menu the long press opens it and is no tap; where it has none the held press
    // still ends as a tap.
    void chipLongPressOpensItsMenu()
    {
        QFETCH(QString, name);
        QFETCH(bool, menuFlag);
        QFETCH(bool, opens);
        start();
        int taps = 0;
        // Handed to the chip as its scheduler, it records what is to run later instead of waiting.
        // It is declared before the chip and so outlives it.
        testing::FakeScheduler clock;
        auto *chip = new AddressBookTag(ctx(), name, {}, [&taps] { ++taps; }, menuFlag,
                                        m_window->root.get(), clock.scheduler());
        chip->resize(chip->sizeHint());
        chip->show();
        const QPoint at = chip->rect().center();
        QTest::mousePress(chip, Qt::LeftButton, {}, at);
        // Time passes with the button held: whatever the press scheduled runs.
        for (std::size_t i = 0; i < clock.scheduled.size(); ++i) {
            QCOMPARE(clock.scheduled[i].delay, std::chrono::milliseconds(500));
            if (clock.pending(i))
                clock.scheduled[i].run();
        }
        if (opens) {
            QTRY_VERIFY(openPopupMenu());
            QStringList labels;
            for (QLabel *label : openPopupMenu()->findChildren<QLabel *>())
                labels << label->text();
            QCOMPARE(labels, (QStringList{"Rename", "Change Color", "Delete"}));
            // The window is as wide as the menu card, not a default window width.
            QCOMPARE(openPopupMenu()->width(),
                     openPopupMenu()->findChild<PopupMenu *>()->width() +
                         openPopupMenu()->layout()->contentsMargins().left() +
                         openPopupMenu()->layout()->contentsMargins().right());
        } else {
            QVERIFY(!openPopupMenu());
        }
        // The release that ends a long press is no tap; a short click is one.
        QTest::mouseRelease(chip, Qt::LeftButton, {}, at);
        QCOMPARE(taps, opens ? 0 : 1);
        if (openPopupMenu())
            openPopupMenu()->close();
        QTRY_VERIFY(!openPopupMenu());
        QTest::mouseClick(chip, Qt::LeftButton, {}, at);
        // With a menu, the long press gave no tap and the click gives the first. Without one, the
        // release and the click were a tap each, which makes 2.
        QCOMPARE(taps, opens ? 1 : 2);
        // The release dropped the long press the short click's press had started.
        QCOMPARE(clock.scheduled.size(), opens ? 2u : 0u);
        if (opens)
            QVERIFY(!clock.pending(1));
        QVERIFY(!openPopupMenu());
        delete chip;
    }

    // "Change Color" through the window: the menu's entry opens the picker at the palette
    // (the tag's orange is one of its colours); OK or Enter sends the colour chosen, the
    // same colour, Cancel and Escape send nothing. A last pick (purple, with OK) shows
    // what was sent before it.
    void changeTagColour_data()
    {
        // The steps are small commands carried out by the test: "pick" with an ARGB colour, "page"
        // with a half of the toggle, "disc right", "bar left", Enter and Escape. Any other word is
        // the name of a button.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<quint32>("sent"); // 0: nothing
        QTest::newRow("primary") << QStringList{"pick FF2196F3", "OK"} << 0xFF2196F3u;
        QTest::newRow("its shade, Enter")
            << QStringList{"pick FF2196F3", "pick FF0D47A1", "Enter"} << 0xFF0D47A1u;
        QTest::newRow("a shade of the tag's own")
            << QStringList{"pick FFE65100", "OK"} << 0xFFE65100u;
        QTest::newRow("same colour") << QStringList{"pick FFFF9800", "OK"} << 0u;
        // The tag's orange 0xFFFF9800 has a component of 255 and so the full value. At the right
        // end of the disc the hue is 0 and the saturation full, which gives pure red, 0xFFFF0000.
        QTest::newRow("wheel rim")
            << QStringList{"page 1", "disc right", "OK"} << 0xFFFF0000u;
        // The left end of the bar is the value 0, which makes black out of any hue.
        QTest::newRow("value to black")
            << QStringList{"page 1", "bar left", "OK"} << 0xFF000000u;
        QTest::newRow("cancelled") << QStringList{"pick FF2196F3", "Cancel"} << 0u;
        QTest::newRow("escaped") << QStringList{"page 1", "disc right", "Escape"} << 0u;
    }
    void changeTagColour()
    {
        QFETCH(QStringList, steps);
        QFETCH(quint32, sent);
        start();
        signIn();
        const QString tag = QStringLiteral("Linux");
        // Fixes the starting colour, on which the row "same colour" and the choice of the first
        // page depend.
        QCOMPARE(quint32(ab().getCurrentAbTagColor(tag)), 0xFFFF9800u);
        auto *chip = new AddressBookTag(ctx(), tag, {}, {}, true, root());
        chip->move(20, 20);
        chip->resize(chip->sizeHint());
        chip->show();
        QVERIFY(QTest::qWaitForWindowExposed(root()));
        // From here on the log holds just this test's colours, which coloursSent() compares as a
        // complete list at the end.
        m_server->clearLog();

        ColorPicker *picker = openColourPicker(chip);
        QVERIFY(picker);
        QCOMPARE(picker->page(), ColorPicker::Page::palette);
        auto *palette = picker->findChild<ColorPalette *>();
        auto *wheel = picker->findChild<ColorWheel *>();
        auto *toggle = picker->findChild<SegmentedToggle *>();
        QVERIFY(palette && wheel && toggle);
        for (const QString &step : steps) {
            // The first word is the command and the rest its argument: "pick FF2196F3" gives
            // "pick" and "FF2196F3". Steps without an argument, or with a fixed one, are compared
            // whole below.
            const QString what = step.section(' ', 0, 0);
            const QString arg = step.section(' ', 1);
            if (what == u"pick") {
                // Finds the spot by its colour and not by a computed position, so the step also
                // proves that the colour is drawn. The hexadecimal number includes the alpha byte,
                // as the grabbed pixels do.
                const std::optional<QPoint> at = drawnAt(palette, arg.toUInt(nullptr, 16), root());
                QVERIFY2(at, qPrintable(step));
                clickAt(*at);
                QCOMPARE(picker->color().rgba(), arg.toUInt(nullptr, 16));
            } else if (what == u"page") {
                clickAt(inRoot(toggle, toggle->half(arg.toInt()).center()));
                QCOMPARE(int(picker->page()), arg.toInt());
            } else if (step == u"disc right") {
                const QRectF disc = wheel->disc();
                // Three pixels beyond the rim: such a point is expected to be held to the rim,
                // which gives full saturation exactly and not nearly.
                clickAt(inRoot(wheel, disc.center() + QPointF(disc.width() / 2 + 3, 0)));
            } else if (step == u"bar left") {
                const QRectF bar = wheel->valueBar();
                // Three pixels left of the bar, for the same reason: the value is held at exactly
                // 0.
                clickAt(inRoot(wheel, QPointF(bar.left() - 3, bar.center().y())));
            } else if (what == u"Enter" || what == u"Escape") {
                QTest::keyClick(root()->windowHandle(),
                                what == u"Enter" ? Qt::Key_Return : Qt::Key_Escape);
            } else {
                auto *button = m_window->find<QPushButton>(what);
                QVERIFY2(button, qPrintable(step));
                clickAt(inRoot(button, button->rect().center()));
            }
        }
        QTRY_VERIFY(!m_window->shown());
        // Where nothing is expected there is nothing to wait for. That no request went out is
        // shown by the list of colours at the end.
        if (sent)
            QTRY_COMPARE_WITH_TIMEOUT(quint32(ab().getCurrentAbTagColor(tag)), sent, 10000);

        // Opened again: at the palette when it holds the tag's colour, else at the wheel.
        picker = openColourPicker(chip);
        QVERIFY(picker);
        // The first picker went with its dialog, and the pointers found in it with it, so the
        // palette has to be looked up again in the new one.
        palette = picker->findChild<ColorPalette *>();
        QCOMPARE(picker->page(), sent == 0 || ColorPalette::holds(QColor::fromRgba(sent))
                                     ? ColorPicker::Page::palette
                                     : ColorPicker::Page::wheel);
        // Purple is looked for on the palette, so a picker that opened at the wheel is turned to
        // the first half of the toggle. The palette was found above even while it was hidden.
        if (picker->page() == ColorPicker::Page::wheel)
            clickAt(inRoot(picker->findChild<SegmentedToggle *>(),
                           picker->findChild<SegmentedToggle *>()->half(0).center()));
        const std::optional<QPoint> purple = drawnAt(palette, 0xFF9C27B0, root());
        QVERIFY(purple);
        clickAt(*purple);
        clickAt(inRoot(m_window->find<QPushButton>("OK"),
                       m_window->find<QPushButton>("OK")->rect().center()));
        QTRY_COMPARE_WITH_TIMEOUT(quint32(ab().getCurrentAbTagColor(tag)), 0xFF9C27B0u, 10000);
        // Purple differs from each colour in the table and is sent in all rows. A request for a
        // cancelled, escaped or unchanged colour would show up as one entry too many before it.
        QList<quint32> expected;
        if (sent)
            expected << sent;
        expected << 0xFF9C27B0u;
        QCOMPARE(coloursSent(tag), expected);
        delete chip;
    }

    // What the picker draws is what it picks: a click on the wheel chooses the colour drawn
    // under the pointer, the value bar darkens the disc, the preview shows the colour, the
    // palette draws its primaries in their cells, and the toggle's texts fit and read.
    void colourPickerDrawsWhatItPicks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void colourPickerDrawsWhatItPicks()
    {
        QFETCH(bool, dark);
        start();
        ctx().theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        QVERIFY(QTest::qWaitForWindowExposed(root()));
        // Empty until the dialog reports a colour, so it also tells whether the callback has run.
        // The callback writes into it by reference, and it has to outlive the dialog.
        std::optional<QColor> done;
        colorPickerDialog(ctx(), QColor(0xFF3A7F9C), [&done](QColor c) { done = c; });
        ColorPicker *picker = nullptr;
        QTRY_VERIFY((picker = m_window->find<ColorPicker>(QStringLiteral("colorPicker"))));
        // Off the palette: it opens at the wheel.
        QCOMPARE(picker->page(), ColorPicker::Page::wheel);
        auto *wheel = picker->findChild<ColorWheel *>();
        auto *toggle = picker->findChild<SegmentedToggle *>();
        auto *preview = picker->findChild<QWidget *>(QStringLiteral("colorPreview"));
        auto *code = picker->findChild<QLabel *>(QStringLiteral("colorCode"));
        QVERIFY(wheel && toggle && preview && code);
        // Positions are read from the wheel's geometry next, so the layout must first have given
        // it its full size.
        QTRY_VERIFY(wheel->isVisible() && wheel->width() >= wheel->sizeHint().width());

        // Allows 4 steps per channel: the drawn pixel and the picked colour are worked out from
        // slightly different points, because positions are rounded to whole pixels.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 4 && std::abs(a.green() - b.green()) <= 4 &&
                   std::abs(a.blue() - b.blue()) <= 4;
        };
        // One picture, taken before the clicks, serves the spots and the hue checks below. The
        // clicks in between land on the disc and leave the value alone.
        const QImage drawn = shown(wheel);
        const QRectF disc = wheel->disc();
        const qreal radius = disc.width() / 2;
        // Offsets as fractions of the radius. With a radius of 100, {0.9, 0} lies 90 pixels right
        // of the middle, and {0.5, 0.5} about 71 pixels from it, so each point stays inside the
        // rim.
        const QList<QPointF> spots = {{0.9, 0}, {0, -0.9}, {0, 0.9}, {-0.85, 0}, {0.5, 0.5},
                                      {-0.4, -0.4}, {0.2, -0.1}};
        for (const QPointF &spot : spots) {
            const QPoint at = (disc.center() + spot * radius).toPoint();
            const QColor under = drawn.pixelColor(at);
            clickAt(inRoot(wheel, at));
            QVERIFY2(near(picker->color(), under),
                     qPrintable(picker->color().name() + " picked, " + under.name() + " drawn"));
            // The preview must show the picked colour exactly, without the tolerance used for the
            // wheel, and the code below it is the same colour as upper-case text.
            QCOMPARE(shown(preview).pixelColor(preview->rect().center()).rgb(),
                     picker->color().rgb());
            QCOMPARE(code->text(), picker->color().name().toUpper());
        }
        // Red at the right, yellow-green at the top, cyan at the left.
        const auto hueAt = [&](QPointF offset) {
            return drawn.pixelColor((disc.center() + offset).toPoint()).hsvHue();
        };
        // Hues form a circle, so the shorter way round counts. For 357 against 0 the plain
        // difference is 357, but min(357, 3) = 3 is within the 6 degrees allowed.
        const auto hueNear = [](int hue, int expected) {
            const int apart = std::abs(hue - expected) % 360;
            return std::min(apart, 360 - apart) <= 6;
        };
        // Samples three pixels inside the rim, where the hue is at its clearest. The y axis points
        // down, so the negative offset in the next check is the top of the disc.
        QVERIFY(hueNear(hueAt({radius - 3, 0}), 0));
        QVERIFY(hueNear(hueAt({0, 3 - radius}), 90));
        QVERIFY(hueNear(hueAt({3 - radius, 0}), 180));
        QVERIFY(hueNear(hueAt({0, radius - 3}), 270));

        // A quarter of the value: the disc's rim goes dark.
        const QRectF bar = wheel->valueBar();
        clickAt(inRoot(wheel, QPointF(bar.left() + bar.width() / 4, bar.center().y())));
        QVERIFY(std::abs(picker->color().valueF() - 0.25) < 0.02);
        const QColor rim =
            shown(wheel).pixelColor((disc.center() + QPointF(radius - 3, 0)).toPoint());
        // A quarter of 255 is about 64, and the range from 58 to 70 leaves room for rounding. An
        // undimmed disc would still show 255 here.
        QVERIFY2(rim.value() <= 70 && rim.value() >= 58, qPrintable(rim.name()));

        // The toggle: both texts fit their halves, the other half's text reads on the dialog.
        for (int i = 0; i < 2; ++i) {
            const QString text =
                i == 0 ? QStringLiteral("Primary Color") : QStringLiteral("HSV Color");
            // The text must leave at least 16 pixels of its half free, so that it does not run up
            // against the edges.
            QVERIFY(toggle->fontMetrics().horizontalAdvance(text) + 16 <= toggle->half(i).width());
        }
        const QImage toggleImage = shown(toggle);
        // The inset of 4 pixels keeps the border out of the sample. Its top left pixel then lies
        // beside the text and serves as the background.
        const QRect other = toggle->half(0).adjusted(4, 4, -4, -4);
        const QColor ground = toggleImage.pixelColor(other.topLeft());
        // 1 is the ratio of two equal colours. The text's edges blend into the background, so the
        // strongest contrast in the area stands for the text's own colour. 4.5 is the WCAG minimum
        // for text of normal size.
        double best = 1;
        for (int y = other.top(); y <= other.bottom(); ++y)
            for (int x = other.left(); x <= other.right(); ++x)
                best = std::max(best, contrastRatio(toggleImage.pixelColor(x, y), ground));
        QVERIFY2(best >= 4.5, qPrintable(QString::number(best)));
        QCOMPARE(ground.rgb(), themeOf(picker).dialogBackground.rgb());
        // Taken 8 pixels above the middle, to hit the fill of the chosen half and not its text.
        QCOMPARE(toggleImage.pixelColor(toggle->half(1).center() - QPoint(0, 8)).rgb(),
                 themeOf(picker).filledButton.rgb());

        // The palette: its primaries in their cells, lightest to darkest shades beneath; the
        // dialog, as high as the page shown, gets shorter and still holds its buttons.
        QWidget *dialog = m_window->shown();
        const int wheelHigh = dialog->height();
        clickAt(inRoot(toggle, toggle->half(0).center()));
        auto *palette = picker->findChild<ColorPalette *>();
        QTRY_VERIFY(palette->isVisible());
        // The shrinking is waited for because the layout follows the page. More than 50 pixels
        // rules out a mere change in rounding.
        QTRY_VERIFY(dialog->height() < wheelHigh - 50);
        auto *ok = m_window->find<QPushButton>(QStringLiteral("OK"));
        QVERIFY(dialog->rect().contains(QRect(ok->mapTo(dialog, QPoint()), ok->size())));
        QVERIFY(QRect(palette->mapTo(dialog, QPoint()), palette->size()).bottom() <
                ok->mapTo(dialog, QPoint()).y());
        const QImage cells = shown(palette);
        const int cell = ColorPalette::kCell;
        for (int p = 0; p < ColorPalette::primaryCount(); ++p) {
            // Cells run from left to right and then down: the remainder gives the column, the
            // quotient the row, and half a cell leads to the middle. The first primary is thus at
            // (kCell / 2, kCell / 2).
            const QPoint centre((p % ColorPalette::kColumns) * cell + cell / 2,
                                (p / ColorPalette::kColumns) * cell + cell / 2);
            QCOMPARE(cells.pixelColor(centre).rgb(), ColorPalette::shade(p, 5).rgb());
        }
        // Neither picking nor turning pages may report a colour; that takes OK or Enter. The value
        // reported at the end is still the quarter set on the bar, so the visit to the palette did
        // not change it.
        QVERIFY(!done);
        QTest::keyClick(root()->windowHandle(), Qt::Key_Return);
        QTRY_VERIFY(done.has_value());
        QVERIFY(std::abs(done->valueF() - 0.25) < 0.02);
    }

    // Opens the list of books, narrows it by typing and chooses with Enter, checking the entries,
    // the size of the popup and the book in use at the end.
    void bookDropdownSearchesAndChooses()
    {
        start();
        signIn();
        AddressBookPanel panel(ctx(), addressBookPeersView(ctx()));
        panel.resize(700, 400);
        panel.show();
        BookDropdownButton *chooser = panel.bookChooser();
        QTRY_COMPARE(chooser->shownText(), QStringLiteral("My address book"));
        chooser->openList();
        BookListPopup *list = chooser->openedList();
        QVERIFY(list && list->isVisible());
        const auto entries = [list] {
            QStringList out;
            for (int i = 0; i < list->list()->count(); ++i)
                out << list->list()->item(i)->text();
            return out;
        };
        // The empty text is the divider between the personal book and the shared ones.
        QCOMPARE(entries(),
                 (QStringList{"My address book", "", "Support (read-only)", "团队 Team"}));
        // The list drops under the button, as wide as it.
        QCOMPARE(list->width(), chooser->width());
        QCOMPARE(list->geometry().top(), chooser->mapToGlobal(QPoint(0, chooser->height())).y());
        // 165 in all, of which three entries take 36 each and the divider 4. With one entry left
        // the divider goes too and 50 + 1 + 36 + 2 = 89 remains, so the popup has to be sized anew
        // at each search.
        QCOMPARE(list->height(), 50 + 1 + 3 * 36 + 4 + 2);
        QTest::keyClicks(list->searchField(), "TE");
        QCOMPARE(entries(), QStringList{"团队 Team"});
        QCOMPARE(list->height(), 50 + 1 + 36 + 2);
        QTest::keyClick(list->searchField(), Qt::Key_Return);
        QTRY_VERIFY(!chooser->openedList());
        QTRY_COMPARE_WITH_TIMEOUT(ab().currentName.value(), QStringLiteral("团队 Team"), 10000);
        QTRY_COMPARE(chooser->shownText(), QStringLiteral("团队 Team"));
    }

    // The address-book refresh spins with the book chosen now, not the one shown first.
    void refreshSpinsWithTheChosenBook()
    {
        // Two books take turns loading while the second one is chosen. The button has to follow
        // the flag of the current book and ignore that of the book shown first.
        start();
        signIn();
        const std::unique_ptr<PeerTabPage> tabs = bookTab();
        PeerTabPage &page = *tabs;
        auto *spinner = page.findChild<RefreshWidget *>(QStringLiteral("abRefresh"));
        QVERIFY(spinner);
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current().pulling && !spinner->turning(), 10000);
        BaseAb *first = &ab().current();
        // Sets the name directly, which switches current() at once and awaits no pull, so that the
        // loading flags change just where the test changes them.
        ab().currentName = QStringLiteral("团队 Team");
        BaseAb *chosen = &ab().current();
        QVERIFY(chosen != first);
        chosen->abLoading = true;
        QVERIFY(spinner->turning());
        chosen->abLoading = false;
        // Starting shows at once, whereas stopping is given time.
        QTRY_VERIFY(!spinner->turning());
        first->abLoading = true;
        QVERIFY(!spinner->turning());
        first->abLoading = false;
    }

    // A tag added through the registry shows in the panel once the book is fetched again,
    // with no refresh asked for; signing out takes the book's actions off the header and
    // keeps Refresh, as on the groups' tab.
    void addedTagShowsAndSignOutClearsTheHeader()
    {
        start();
        signIn();
        const std::unique_ptr<PeerTabPage> tabs = bookTab();
        PeerTabPage &page = *tabs;
        // The chips are collected anew at each call, since the panel may have built others in the
        // meantime.
        const auto chips = [&page] {
            QStringList names;
            for (AddressBookTag *chip : page.findChildren<AddressBookTag *>())
                names << chip->name();
            return names;
        };
        QTRY_VERIFY_WITH_TIMEOUT(!chips().isEmpty() && !ab().current().pulling, 10000);
        QVERIFY(!chips().contains(u"fresh"));
        QStringList added{QStringLiteral("fresh")};
        QVERIFY(testing::await(ab().addTags(added)));
        QTRY_VERIFY_WITH_TIMEOUT(chips().contains(u"fresh"), 10000);

        auto *refresh = page.findChild<QWidget *>(QStringLiteral("abRefresh"));
        auto *toggle = page.findChild<QWidget *>(QStringLiteral("peerTagsToggle"));
        QVERIFY(refresh && toggle);
        QVERIFY(refresh->isVisible() && toggle->isVisible());
        // Emptying the name is enough to count as signed out here. The token stays, so what
        // changes on the header follows the user's name.
        ctx().globalFfi().userModel().userName = QString();
        QTRY_VERIFY(!toggle->isVisible());
        QVERIFY(refresh->isVisible());
        QVERIFY(!page.findChild<QWidget *>(QStringLiteral("peerSelect"))->isVisible());
    }

    // A tag recoloured or deleted shows so in the book's panel as soon as the book was read
    // again, without a refresh by hand.
    void tagChangesShowAtOnce_data()
    {
        QTest::addColumn<bool>("deleted");
        QTest::newRow("recoloured") << false;
        QTest::newRow("deleted") << true;
    }
    // The change is made through the model while the panel is open, and just the panel is watched.
    // Nothing in the test asks for a refresh, so the panel has to take the new state from the
    // model.
    void tagChangesShowAtOnce()
    {
        QFETCH(bool, deleted);
        start();
        signIn();
        const std::unique_ptr<PeerTabPage> tabs = bookTab();
        PeerTabPage &page = *tabs;
        const QString tag = QStringLiteral("Linux");
        // Looked up by name at each use, because a chip found earlier may have been replaced when
        // the book was read again. Hidden chips do not count.
        const auto chip = [&page, &tag]() -> AddressBookTag * {
            for (AddressBookTag *c : page.findChildren<AddressBookTag *>())
                if (c->name() == tag && c->isVisible())
                    return c;
            return nullptr;
        };
        // True when at least one pixel of the chip has exactly this colour; false as well when
        // there is no such chip, so polling can go on through a rebuild.
        const auto dotIn = [&chip](QRgb color) {
            AddressBookTag *c = chip();
            if (!c)
                return false;
            const QImage image = shown(c);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == color)
                        return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(chip() && !ab().current().pulling, 10000);
        QTRY_VERIFY(dotIn(0xFFFF9800));
        if (deleted) {
            // Started and not awaited, as the interface does it. The panel is polled for the
            // result.
            startTask(ab().deleteTag(tag), QStringLiteral("delete tag: "));
            QTRY_VERIFY_WITH_TIMEOUT(!chip(), 10000);
        } else {
            startTask(ab().setTagColor(tag, qint64(0xFF2196F3)), QStringLiteral("tag colour: "));
            QTRY_VERIFY_WITH_TIMEOUT(dotIn(0xFF2196F3), 10000);
            // The old colour has to be gone as well, or a chip drawn with both dots would pass.
            QVERIFY(!dotIn(0xFFFF9800));
        }
    }

    // The book in the dialog is a text field with a list under it: free text that names no book is
    // refused, and a choice from the list decides where the peer goes.
    void addToBookField()
    {
        start();
        signIn();
        m_server->clearLog();
        Peer peer;
        peer.id = QStringLiteral("923456789");
        testing::await(addPeersToAbDialog(ctx(), {peer}));
        QTRY_VERIFY(m_window->find<BookChoiceField>("bookChoice"));
        BookChoiceField *field = m_window->find<BookChoiceField>("bookChoice");
        QCOMPARE(field->text(), QStringLiteral("My address book"));
        // A name that is no entry is refused before any request.
        field->lineEdit()->setText(QStringLiteral("nope"));
        // The refusal is made on the click itself: no submit starts.
        QVERIFY(m_window->click("OK"));
        // Without this check the count of 0 below could simply mean that a request had not gone
        // out yet.
        QVERIFY(!submitting());
        QVERIFY(m_window->shown());
        QCOMPARE(requestsTo("/api/ab/peer/add"), 0);
        // Typing narrows the dropped list; Enter chooses what is left.
        field->lineEdit()->clear();
        QTest::keyClicks(field->lineEdit(), "tea");
        QVERIFY(field->openedList());
        QCOMPARE(field->openedList()->list()->count(), 1);
        // The dropped list is as high as its entries (and its border), no higher.
        QCOMPARE(field->openedList()->height(), 36 + 2);
        QTest::keyClick(field->openedList(), Qt::Key_Return);
        QCOMPARE(field->text(), QStringLiteral("团队 Team"));
        QCOMPARE(field->chosenName(), QStringLiteral("团队 Team"));
        QVERIFY(m_window->click("OK"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_window->shown(), 10000);
        // The path ends in the book's own key, so this proves that the peer went to the chosen
        // book and not to the one offered first.
        QCOMPARE(requestsTo("/api/ab/peer/add/ab-team"), 1);
    }

    void permissionRow_data()
    {
        QTest::addColumn<QString>("book");
        QTest::addColumn<QStringList>("tips");
        QTest::newRow("personal") << QString(kPersonalAbName) << QStringList{"Personal"};
        QTest::newRow("read and write")
            << "团队 Team" << QStringList{"Read/Write", "Owner: 张伟"};
        QTest::newRow("read only")
            << "Support (read-only)" << QStringList{"Read-only", "Owner: ops"};
    }
    // Checks the small row of icons that tells what the user may do in the book: the right tips, a
    // fixed size, something really drawn, and the place at the end of the side panel.
    void permissionRow()
    {
        QFETCH(QString, book);
        QFETCH(QStringList, tips);
        start();
        signIn();
        testing::await(ab().setCurrentName(book));
        QTRY_VERIFY_WITH_TIMEOUT(!ab().current().pulling, 10000);
        AddressBookPanel panel(ctx(), addressBookPeersView(ctx()));
        panel.resize(700, 400);
        panel.show();
        const auto shownTips = [&panel] {
            QStringList out;
            for (QWidget *icon : panel.permissionIcons())
                out << icon->toolTip();
            return out;
        };
        QTRY_COMPARE(shownTips(), tips);
        for (QWidget *icon : panel.permissionIcons()) {
            QCOMPARE(icon->size(), QSize(12, 12));
            QVERIFY(icon->isVisible());
            // Drawn: some pixels differ from the panel's background beneath.
            const QImage image = icon->grab().toImage();
            // One pixel of the panel at the icon's top left corner stands for the background,
            // which relies on the icon leaving that corner empty.
            const QRgb corner = panel.grab(QRect(icon->mapTo(&panel, QPoint(0, 0)), QSize(1, 1)))
                                    .toImage().pixel(0, 0);
            // Adds up the pixels that differ from the background. More than 6 rules out an icon
            // that takes up its space but draws nothing.
            int inked = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    inked += image.pixel(x, y) != corner;
            QVERIFY2(inked > 6, qPrintable(icon->toolTip()));
        }
        // The row sits at the right end of the side panel.
        QWidget *last = panel.permissionIcons().last();
        // The icon is 12 pixels wide, so its local x of 12 is its right edge, here in the side
        // panel's coordinates. At most 12 pixels may be left beyond it.
        const int rightEnd = last->mapTo(panel.sidePanel(), QPoint(12, 0)).x();
        QVERIFY(panel.sidePanel()->width() - rightEnd <= 12);
    }

    void menuIconsAtTheRightEnd()
    {
        start();
        Peer peer;
        peer.id = QStringLiteral("123456789");
        peer.alias = QStringLiteral("Office");
        peer.platform = QStringLiteral("Windows");
        const MenuEntries entries = peerMenuEntries(ctx(), m_window->root.get(),
                                                    PeerTabIndex::recent, peer, facts({"fav"}));
        // Started and not awaited, because the test needs the menu open while it measures it.
        startTask(showMenu(m_window->root.get(),
                           buildMenuEntries(entries, m_window->root.get(), MenuConfig()),
                           QRect(10, 10, 1, 1)),
                  QStringLiteral("menu: "));
        QTRY_VERIFY(openPopupMenu());
        auto *menu = openPopupMenu()->findChild<PopupMenu *>();
        QVERIFY(menu);
        const QList<QLabel *> icons = menu->findChildren<QLabel *>("menuEntryIcon");
        QCOMPARE(icons.size(), 2); // the filled star and the red bin
        for (QLabel *icon : icons) {
            // At the menu's right edge: its border (1), the entry's padding (12, as on the
            // left) and the icon's margin (4); the label stays at the entry's left padding.
            QCOMPARE(icon->mapTo(menu, QPoint(icon->width(), 0)).x(), menu->width() - 17);
            QCOMPARE(icon->parentWidget()->mapTo(menu, QPoint(0, 0)).x(), 1 + 12);
        }
        openPopupMenu()->close();
    }

    void deleteTitleHasRedIconAndFits()
    {
        start();
        // 120 wide letters make the title longer than any width the dialog could reasonably have,
        // so it must be cut.
        const QString title = QStringLiteral("Delete \"") + QString(120, QLatin1Char('W')) +
                              QStringLiteral("\"?");
        // The action does nothing; only the title's looks matter here, and nothing gets confirmed.
        deleteConfirmDialog(ctx(), []() -> QCoro::Task<> { co_return; }, title);
        QTRY_VERIFY(m_window->find<QLabel>("deleteTitle"));
        QLabel *text = m_window->find<QLabel>("deleteTitle");
        QLabel *icon = m_window->find<QLabel>("titleIcon");
        QVERIFY(icon);
        const QImage image = icon->grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Counts clearly red pixels: (220, 50, 50) passes, while a grey such as (200, 200,
                // 200) fails on green and blue. The thresholds leave room for the exact shade of
                // the theme.
                red += c.red() > 180 && c.green() < 110 && c.blue() < 110;
            }
        QVERIFY(red > 10);
        // One line, cut to the dialog's width, the icon to its left.
        QWidget *dialog = m_window->shown();
        QVERIFY(text->mapTo(dialog, QPoint(text->width(), 0)).x() <= dialog->width());
        // Narrower than the full text would be, so the title was cut; less than two line spacings
        // high, below, so it was not wrapped instead.
        QVERIFY(text->width() < text->fontMetrics().horizontalAdvance(title));
        QVERIFY(icon->mapTo(dialog, QPoint(icon->width(), 0)).x() <=
                text->mapTo(dialog, QPoint()).x());
        QVERIFY(text->height() < 2 * text->fontMetrics().lineSpacing());
    }

    void groupPanelSelection()
    {
        start();
        GroupModel &groups = ctx().globalFfi().groupModel();
        ctx().globalFfi().userModel().userName = QStringLiteral("demo");
        // A group and a user share the name "same" on purpose, since the selection is kept by
        // name.
        groups.deviceGroups = QList<DeviceGroupPayload>{{"Sales"}, {"same"}};
        groups.users = QList<UserPayload>{user("demo"), user("same")};
        PeersView *view = myGroupPeersView(ctx());
        MyGroupPanel panel(ctx(), view);
        panel.resize(600, 400);
        panel.show();
        QTRY_COMPARE(panel.itemList()->model()->rowCount(), 4);
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The green "Me" badge is drawn after the signed-in user's name, on no other row.
        QStringList badged;
        QListView *list = panel.itemList();
        const QImage drawn =
            list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int row = 0; row < 4; ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const QRect rect = list->visualRect(index);
            // Where the drawing of a name ends: 4 + 20 + 4 = 28 pixels before the text, its width,
            // and 2 more. For a name 40 pixels wide in a row that starts at 0 this is x = 70, and
            // green left of it is not counted.
            const int after = rect.left() + 4 + 20 + 4 +
                              list->fontMetrics().horizontalAdvance(index.data().toString()) + 2;
            int green = 0;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = after; x <= rect.right(); ++x) {
                    const QColor c = drawn.pixelColor(x, y);
                    // Green has to lead both red and blue by more than 40, so greys, white and
                    // text colours do not count.
                    green += c.green() > c.red() + 40 && c.green() > c.blue() + 40;
                }
            if (green > 10)
                badged << index.data().toString();
        }
        QCOMPARE(badged, QStringList{"demo"});
        // The last argument says whether a device group or a user was tapped.
        tapAccessibleItem(groups, "same", true);
        QCOMPARE(groups.selectedAccessibleItemName.value(), QStringLiteral("same"));
        // The user of the same name clears the selection instead of selecting.
        tapAccessibleItem(groups, "same", false);
        QCOMPARE(groups.selectedAccessibleItemName.value(), QString());
        tapAccessibleItem(groups, "Sales", true);
        // Typing drops the selection and narrows the rows: "Sales" and both "same" contain an "s",
        // "demo" does not, which leaves 3.
        QTest::keyClicks(panel.searchField(), "s");
        QCOMPARE(groups.selectedAccessibleItemName.value(), QString());
        QCOMPARE(groups.searchAccessibleItemNameText.value(), QStringLiteral("s"));
        QTRY_COMPARE(panel.itemList()->model()->rowCount(), 3);
    }

    // The group filter kept from peer to peer follows new lists of users and groups.
    void groupPeerFilterFollowsLists()
    {
        // One filter object is asked again and again while the lists and the search text change
        // under it. If it kept an answer worked out from the old lists, one of the steps would
        // fail.
        start();
        GroupModel &groups = ctx().globalFfi().groupModel();
        Peer peer;
        peer.loginName = QStringLiteral("bob");
        peer.device_group_name = QStringLiteral("Lab");
        groups.searchAccessibleItemNameText = QStringLiteral("b");
        groups.users = QList<UserPayload>{user("alice")};
        groups.deviceGroups = QList<DeviceGroupPayload>{{"Sales"}};
        MyGroupPeerFilter filter;
        // The peer belongs to "bob" and "Lab", and neither is in the lists yet. The search text
        // "b" has to match through a listed user or group, not through the peer's own fields.
        QVERIFY(!filter(ctx(), peer));
        groups.users = QList<UserPayload>{user("alice"), user("bob")};
        QVERIFY(filter(ctx(), peer));
        groups.users = QList<UserPayload>{user("alice")};
        QVERIFY(!filter(ctx(), peer));
        groups.deviceGroups = QList<DeviceGroupPayload>{{"Lab"}};
        // Now the device group alone lets the peer through, as "bob" is no longer listed.
        QVERIFY(filter(ctx(), peer));
        groups.searchAccessibleItemNameText = QStringLiteral("L");
        QVERIFY(filter(ctx(), peer));
        // Case counts in this filter: "L" finds "Lab", the peer's group, but "l" finds just
        // "alice", who is not the peer's user. The panel's list of names, tested in lists(),
        // ignores case.
        groups.searchAccessibleItemNameText = QStringLiteral("l");
        QVERIFY(!filter(ctx(), peer));
    }

    // Device-group peers changed within their list (as a cache read into it changes them)
    // are matched by their new texts once the model tells of the change; searches and taps
    // in between keep what was read of them.
    void groupPeersFollowInPlaceEdits()
    {
        start();
        GroupModel &groups = ctx().globalFfi().groupModel();
        ctx().globalFfi().userModel().userName = QStringLiteral("demo");
        groups.users = QList<UserPayload>{user("ann")};
        QList<Peer> peers;
        for (const QString &host : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            Peer peer;
            peer.id = QString::number(peers.size() + 1);
            peer.hostname = host;
            peer.loginName = QStringLiteral("ann");
            peers << peer;
        }
        // The model's own list, shared with nobody: edits land in the same records.
        groups.peers() = std::move(peers);
        // Sends the event by which the core tells that the group's peers are loaded, so the view
        // takes up the list set above.
        testing::await(ctx().platformFfi().tryHandle(
            QJsonObject{{QStringLiteral("name"), QStringLiteral("load_group_peers")}}));
        PeersView *view = myGroupPeersView(ctx());
        // Replaces the query for online peers with one that does nothing, so no answer from it can
        // touch the list during the test.
        view->setQueryOnlines([](const QStringList &) {});
        auto *panel = new MyGroupPanel(ctx(), view, root());
        panel->setGeometry(0, 0, 700, 400);
        panel->show();
        const auto shown = [view] {
            QStringList out;
            for (const Peer &peer : view->cards().peers())
                out << peer.id;
            return out;
        };
        QTRY_COMPARE(shown(), (QStringList{"1", "2"}));
        PeerPanelState &search = peerPanelState(ctx());
        // No host is called this yet, so the list becomes empty, and whatever texts the filter
        // keeps of the peers are now the old ones.
        search.searchText = QStringLiteral("gamma");
        QTRY_COMPARE(shown(), QStringList());
        // Both peers belong to "ann", so the selection itself excludes nobody; it stands for a tap
        // between the search and the edit.
        tapAccessibleItem(groups, QStringLiteral("ann"), false);
        QTRY_COMPARE(groups.selectedAccessibleItemName.value(), QStringLiteral("ann"));
        // Changes the record within the model's list, which nothing notices by itself. The signal
        // on the next line makes the view read the texts again, and then "gamma" finds peer 2.
        groups.peers()[1].hostname = QStringLiteral("gamma");
        emit groups.peersChanged();
        QTRY_COMPARE(shown(), QStringList{"2"});
        search.searchText = QString();
        QTRY_COMPARE(shown(), (QStringList{"1", "2"}));
        delete panel;
    }

    // A tap on a tag chip selects it and keeps the chips: only their picture changes.
    void tagTapKeepsTheChips()
    {
        // Taps a chip twice and checks after each tap that the panel still holds the very same
        // widgets. Rebuilding them would look the same to a user but destroy the chip in the
        // middle of its own click.
        start();
        signIn();
        auto *panel = new AddressBookPanel(ctx(), addressBookPeersView(ctx()), root());
        panel->setGeometry(0, 0, 700, 400);
        panel->show();
        const auto chipNamed = [panel](const QString &name) -> AddressBookTag * {
            for (AddressBookTag *chip : panel->findChildren<AddressBookTag *>())
                if (chip->name() == name)
                    return chip;
            return nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(chipNamed(QStringLiteral("Linux")), 10000);
        // Becomes null when the chip is destroyed, so a rebuild shows up as a failed check and not
        // as a call on a deleted widget.
        QPointer<AddressBookTag> chip = chipNamed(QStringLiteral("Linux"));
        const QList<AddressBookTag *> before = panel->findChildren<AddressBookTag *>();
        QTRY_VERIFY(chip->isVisible());
        // What the window's surface holds where the chip lies, as last painted.
        const auto painted = [this, &chip] {
            if (!chip)
                return QImage();
            QWindow *window = root()->windowHandle();
            const QRect area(chip->mapTo(root(), QPoint()), chip->size());
            // Reads the screen instead of asking the widget to draw itself, as grab() does. A chip
            // that changed its state but forgot to repaint is caught only this way.
            return window->screen()
                ->grabWindow(window->winId())
                .toImage()
                .copy(area)
                .convertToFormat(QImage::Format_ARGB32);
        };
        QVERIFY(QTest::qWaitForWindowExposed(root()->windowHandle()));
        // The picture used as the reference must be complete: it is taken once the surface shows
        // exactly what the chip would draw now.
        QTRY_VERIFY(!painted().isNull() && painted() == shown(chip));
        const QImage unselected = painted();
        // The permission row is kept too.
        QList<QPointer<QWidget>> icons;
        for (QWidget *icon : panel->permissionIcons())
            icons << icon;
        QVERIFY(!icons.isEmpty());
        clickAt(inRoot(chip, QRectF(chip->rect()).center()));
        QTRY_VERIFY(ab().current().selectedTags.value().contains(u"Linux"));
        QTRY_VERIFY(chip && painted() != unselected);
        // Compares the pointers and their order, so even a single chip that was replaced is
        // noticed.
        QCOMPARE(panel->findChildren<AddressBookTag *>(), before);
        QVERIFY(std::all_of(icons.cbegin(), icons.cend(), [](const auto &icon) { return icon; }));
        clickAt(inRoot(chip, QRectF(chip->rect()).center()));
        QTRY_VERIFY(!ab().current().selectedTags.value().contains(u"Linux"));
        QTRY_COMPARE(painted(), unselected);
        QCOMPARE(panel->findChildren<AddressBookTag *>(), before);
        delete panel;
    }

    // Thousands of groups and users: a list that builds nothing per row, scrolls by the
    // keyboard and is tapped where its user points, the tapped row drawn highlighted.
    void groupPanelLongListScrollsAndTaps()
    {
        start();
        GroupModel &groups = ctx().globalFfi().groupModel();
        ctx().globalFfi().userModel().userName = QStringLiteral("demo");
        // 2000 groups in rows 0 to 1999, then "demo" in row 2000 and "user-0" to "user-1999" in
        // rows 2001 to 4000: 4001 rows in all.
        QList<DeviceGroupPayload> many;
        QList<UserPayload> people{user("demo")};
        for (int i = 0; i < 2000; ++i) {
            many << DeviceGroupPayload{QStringLiteral("group-%1").arg(i)};
            people << user(QStringLiteral("user-%1").arg(i));
        }
        groups.deviceGroups = many;
        groups.users = people;
        auto *panel = new MyGroupPanel(ctx(), myGroupPeersView(ctx()), root());
        panel->setGeometry(0, 0, 600, 400);
        panel->show();
        QListView *list = panel->itemList();
        QTRY_COMPARE(list->model()->rowCount(), 4001);
        // Fewer than 200 widgets for 4001 rows shows that rows are painted by the list and not
        // built as widgets.
        QVERIFY(panel->findChildren<QWidget *>().size() < 200);
        const auto rowAt = [list](int row) {
            return list->visualRect(list->model()->index(row, 0));
        };
        const auto tap = [&](int row) { clickAt(inRoot(list->viewport(), rowAt(row).center())); };
        const QRgb highlight = themeOf(panel).hoverColor.rgb();
        const auto highlighted = [&](int row) {
            // The pointer away from the row and the focus in the search field: the style
            // marks the row under the pointer and the focused list's current row.
            QTest::mouseMove(root()->windowHandle(),
                             inRoot(list->viewport(), rowAt(row == 0 ? 3 : row - 2).center()));
            panel->searchField()->setFocus();
            const QImage image = shown(list->viewport());
            // A row may be partly scrolled out, so just the part inside the viewport is looked at.
            const QRect rect = rowAt(row).intersected(image.rect());
            int count = 0;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    count += (image.pixel(x, y) & 0xFFFFFF) == (highlight & 0xFFFFFF);
            return count > rect.width() * rect.height() / 2;
        };

        tap(1);
        QCOMPARE(groups.selectedAccessibleItemName.value(), QStringLiteral("group-1"));
        QVERIFY(groups.isSelectedDeviceGroup.value());
        QTRY_VERIFY(highlighted(1));
        QVERIFY(!highlighted(0));

        // End scrolls to the last user; a tap selects it and takes the group's highlight.
        list->setFocus();
        QTest::keyClick(root()->windowHandle(), Qt::Key_End);
        QTRY_VERIFY(list->viewport()->rect().contains(rowAt(4000)));
        QVERIFY(list->verticalScrollBar()->value() > 0);
        tap(4000);
        QCOMPARE(groups.selectedAccessibleItemName.value(), QStringLiteral("user-1999"));
        QVERIFY(!groups.isSelectedDeviceGroup.value());
        QTRY_VERIFY(highlighted(4000));
        // A second tap on the selected row takes the selection back, and the highlight with it.
        tap(4000);
        QCOMPARE(groups.selectedAccessibleItemName.value(), QString());
        QTRY_VERIFY(!highlighted(4000));

        // Typing narrows the rows, the search field filled through the window.
        panel->searchField()->setFocus();
        for (const char c : QByteArray("-199"))
            QTest::keyClick(root()->windowHandle(), c);
        // "-199" is in "group-199" and in "group-1990" to "group-1999", which makes 11, and in as
        // many users: 22 in all.
        QTRY_COMPARE(list->model()->rowCount(), 22);
        // The list had been scrolled to its end; narrowed, it has to start at its first row again.
        QCOMPARE(rowAt(0).top(), 0);
        delete panel;
    }
};

// Gives the program its main(), with a QApplication because widgets are in use. The class with
// Q_OBJECT is defined in this source file and not in a header, so the moc output has to be
// included below it.
QTEST_MAIN(TestPeerActions)
#include "test_peer_actions.moc"
