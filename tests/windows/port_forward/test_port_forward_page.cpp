// The port-forward page against the stand-in core: the port fields' rule, what "Add" sends,
// the rule list and banner as the core stored the rules, a rule the core refused, removal,
// and RDP mode.
#include "app/app.h"
#include "drawn_text.h"
#include "models/session/model.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "session_sim.h"
#include "standin_fixture.h"
#include "test_platform.h"
#include "utils/debug_log.h"
#include "windows/port_forward/port_forward_page.h"
#include "windows/port_forward/port_forward_tab_page.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kv;
using namespace standinfixture;

namespace {

const QString kPeer = QStringLiteral("123456789");
const QString kOther = QStringLiteral("987654321");

// A port-forward window of its own (id 5), as the entry point starts one.
std::shared_ptr<WindowContext> portForwardWindow()
{
    auto context = makeWindowContext();
    context->setWindowManager(std::make_shared<RecordingWindowManager>());
    context->currentDesktopType = DesktopType::portForward;
    context->launchWindowId = 5;
    context->launchWindowType = WindowType::PortForward;
    context->stateGlobal().windowId = 5;
    QCoro::waitFor(initEnv(*context, QStringLiteral("port forward")));
    return context;
}

QString argumentOf(const QString &id, bool isRDP)
{
    const QJsonObject object{{QStringLiteral("id"), id}, {QStringLiteral("isRDP"), isRDP}};
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

int freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost) ? probe.serverPort() : 0;
}

// The texts of the visible labels of a row, left to right.
QStringList rowTexts(QWidget *row)
{
    QList<QLabel *> labels = row->findChildren<QLabel *>();
    std::sort(labels.begin(), labels.end(),
              [](QLabel *a, QLabel *b) { return a->x() < b->x(); });
    QStringList texts;
    for (QLabel *label : labels) {
        if (label->isVisibleTo(row))
            texts << label->text();
    }
    return texts;
}

// The height of the ink of a label's text (the rows whose pixels stand out from its ground).
int inkHeight(QWidget *view)
{
    const QImage image = view->grab().toImage();
    const QColor ground = image.pixelColor(0, 0);
    int top = image.height();
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (contrastRatio(image.pixelColor(x, y), ground) >= 3.0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    return bottom - top + 1;
}

} // namespace

class TestPortForwardPage : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    std::shared_ptr<WindowContext> m_context;
    std::unique_ptr<QWidget> m_root;

    // A page for the peer in the test's window, shown and with its session connected.
    PortForwardPage *open(bool isRDP = false)
    {
        PortForwardPageArgs args;
        args.id = kPeer;
        args.isRDP = isRDP;
        auto *page = new PortForwardPage(*m_context, args, nullptr, m_root.get());
        m_root->layout()->addWidget(page);
        page->show();
        const QUuid session = page->ffi().sessionId();
        auto stage = [session] {
            auto s = standin::findSession(session);
            return s ? s->describe().value(QStringLiteral("stage")).toString() : QString();
        };
        [&] { QTRY_COMPARE_WITH_TIMEOUT(stage(), QStringLiteral("connected"), 10000); }();
        return page;
    }

    void typeInto(PortForwardPage *page, const char *field, const QString &text)
    {
        auto *edit = page->findChild<QLineEdit *>(QLatin1String(field));
        QVERIFY(edit);
        edit->clear();
        QTest::keyClicks(edit, text);
    }

    static QString text(PortForwardPage *page, const char *field)
    {
        return page->findChild<QLineEdit *>(QLatin1String(field))->text();
    }

    static QList<QWidget *> ruleRows(PortForwardPage *page)
    {
        QList<QWidget *> rows;
        for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("portForwardRule"))) {
            if (row->isVisibleTo(page))
                rows << row;
        }
        std::sort(rows.begin(), rows.end(),
                  [](QWidget *a, QWidget *b) { return a->mapTo(a->window(), QPoint()).y() <
                                                      b->mapTo(b->window(), QPoint()).y(); });
        return rows;
    }

    // Whether a toast saying the rule was not added lies over the window.
    // The text of the toast shown about a rule not added; empty when none is shown.
    QString toastShown() const
    {
        for (QLabel *label : m_root->findChildren<QLabel *>()) {
            if (label->isVisible() && label->text().contains(u"not added"))
                return label->text();
        }
        return {};
    }

    static QWidget *prompt(PortForwardPage *page)
    {
        return page->findChild<QWidget *>(QStringLiteral("portForwardPrompt"));
    }

    void add(PortForwardPage *page, int local, const QString &host, int remote)
    {
        typeInto(page, "localPortField", QString::number(local));
        typeInto(page, "remoteHostField", host);
        typeInto(page, "remotePortField", QString::number(remote));
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("portForwardAdd")),
                          Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(useHome(m_home.path()));
        m_context = startContext(DesktopType::portForward, QStringLiteral("port forward"));
        m_root = shownRoot(*m_context, QSize(900, 600));
    }

    void cleanup()
    {
        qDeleteAll(m_root->findChildren<PortForwardPage *>(Qt::FindDirectChildrenOnly));
        // The sessions close on the loop.
        QTRY_COMPARE_WITH_TIMEOUT(standin::sessionsCount(kPeer, 2), 0, 10000);
    }

    void cleanupTestCase()
    {
        m_root.reset();
        m_context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Typed key by key, a port field keeps a port written without leading zeros, or nothing.
    void portField_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("zero") << "0" << "0";
        QTest::newRow("leading zero") << "01" << "";
        QTest::newRow("highest") << "65535" << "65535";
        QTest::newRow("too high") << "65536" << "";
        QTest::newRow("letters") << "abc" << "";
        QTest::newRow("digits after reset") << "8a80" << "80";
    }

    void portField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        PortForwardPage *page = open();
        typeInto(page, "localPortField", typed);
        QCOMPARE(text(page, "localPortField"), kept);
        typeInto(page, "remotePortField", typed);
        QCOMPARE(text(page, "remotePortField"), kept);
    }

    // What "Add" would send for the three fields.
    void fields_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("sent"); // "port host port", or "" for nothing
        QTest::newRow("empty host") << "8080" << "" << "8000" << "8080 localhost 8000";
        QTest::newRow("trimmed") << "8080" << " 127.0.0.1 " << "80" << "8080 127.0.0.1 80";
        QTest::newRow("blank host") << "8080" << "   " << "8000" << "";
        QTest::newRow("no local port") << "" << "localhost" << "8000" << "";
        QTest::newRow("no remote port") << "8080" << "localhost" << "" << "";
    }

    void fields()
    {
        QFETCH(QString, local);
        QFETCH(QString, host);
        QFETCH(QString, remote);
        QFETCH(QString, sent);
        const auto rule = ruleFromFields(local, host, remote);
        QCOMPARE(rule ? QStringLiteral("%1 %2 %3")
                            .arg(rule->localPort)
                            .arg(rule->remoteHost)
                            .arg(rule->remotePort)
                      : QString(),
                 sent);
    }

    // The stored peer record as the page reads it: the triples in order, or nothing at all
    // (the list then stays as it was) when the record or a triple has another shape.
    void storedRecord_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("rules"); // "port host port;..." or "-" for none
        QTest::newRow("two") << R"({"port_forwards": [[8080, "localhost", 80], [22, "::1", 2222]]})"
                             << "8080 localhost 80;22 ::1 2222";
        QTest::newRow("empty") << R"({"port_forwards": []})" << "";
        QTest::newRow("missing") << R"({"info": {}})" << "-";
        QTest::newRow("not a list") << R"({"port_forwards": {}})" << "-";
        QTest::newRow("short triple") << R"({"port_forwards": [[8080, "localhost"]]})" << "-";
        QTest::newRow("port as text") << R"({"port_forwards": [["8080", "localhost", 80]]})" << "-";
        QTest::newRow("not JSON") << "port_forwards" << "-";
    }

    void storedRecord()
    {
        QFETCH(QString, record);
        QFETCH(QString, rules);
        const auto parsed = parsePortForwards(record);
        QStringList texts;
        for (const PortForwardRule &rule : parsed.value_or(QList<PortForwardRule>()))
            texts << QStringLiteral("%1 %2 %3").arg(rule.localPort).arg(rule.remoteHost).arg(rule.remotePort);
        QCOMPARE(parsed ? texts.join(u';') : QStringLiteral("-"), rules);
    }

    // Add with an empty host: "localhost" goes to the core, the fields empty, the banner shows
    // over the list and the row shows the rule as stored, whose port really relays. Its close
    // button removes it: the list and the banner go, and so does the listener.
    void addAndRemove()
    {
        QTcpServer target;
        QVERIFY(target.listen(QHostAddress::LocalHost));
        const int local = freePort();
        PortForwardPage *page = open();
        QVERIFY(page->rules().isEmpty());
        QVERIFY(!prompt(page)->isVisible());
        const qint64 seq = lastCallSeq();
        add(page, local, QString(), target.serverPort());
        QTRY_COMPARE_WITH_TIMEOUT(page->rules().size(), 1, 10000);
        const QList<QJsonObject> sent = argsOf(QStringLiteral("sessionAddPortForward"), seq);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].value(QStringLiteral("remoteHost")).toString(), QStringLiteral("localhost"));
        QTRY_COMPARE(text(page, "localPortField"), QString());
        QCOMPARE(text(page, "remotePortField"), QString());

        QVERIFY(prompt(page)->isVisible());
        QCOMPARE(prompt(page)->height(), 45);
        const QList<QWidget *> rows = ruleRows(page);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rowTexts(rows[0]), (QStringList{QString::number(local), QStringLiteral("localhost"),
                                                 QString::number(target.serverPort())}));
        QVERIFY(rows[0]->y() > prompt(page)->height() - 1);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, quint16(local));
        QVERIFY(client.waitForConnected(5000));
        QTRY_VERIFY_WITH_TIMEOUT(target.hasPendingConnections(), 10000);

        QTest::mouseClick(rows[0]->findChild<QAbstractButton *>(QStringLiteral("portForwardRemove")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page->rules().isEmpty(), 10000);
        QTRY_VERIFY(ruleRows(page).isEmpty());
        QVERIFY(!prompt(page)->isVisible());
        QTcpSocket late;
        late.connectToHost(QHostAddress::LocalHost, quint16(local));
        QVERIFY(!late.waitForConnected(3000));
    }

    // The banner's and a rule row's texts stand out from their grounds on either theme: the
    // most distinct pixel against the ground's reaches the guidelines' 4.5:1.
    void legible_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void legible()
    {
        QFETCH(bool, dark);
        m_context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        m_context->theme().applyTo(m_root.get());
        PortForwardPage *page = open();
        const int local = freePort();
        add(page, local, QString(), 9);
        QTRY_COMPARE_WITH_TIMEOUT(ruleRows(page).size(), 1, 10000);
        QList<double> best;
        for (QWidget *view : {prompt(page), ruleRows(page).constFirst()}) {
            const QImage image = view->grab().toImage();
            const QColor ground = image.pixelColor(1, 1);
            best << 1;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    best.last() = std::max(best.last(), contrastRatio(image.pixelColor(x, y), ground));
        }
        QCoro::waitFor(page->removeRule(local));
        m_context->theme().applyMode(ThemeMode::light);
        m_context->theme().applyTo(m_root.get());
        QCOMPARE(page->rules().size(), 0);
        QVERIFY2(best[0] >= 4.5, qPrintable(QString::number(best[0])));
        QVERIFY2(best[1] >= 4.5, qPrintable(QString::number(best[1])));
    }

    // The buttons in cells of a fixed width: a label longer than the cell (German) ends in
    // an ellipsis drawn clear of the button's edges, the whole label in the tooltip; a label
    // that fits is drawn whole.
    void buttonLabelsInFixedCells_data()
    {
        QTest::addColumn<bool>("isRDP");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::newRow("Add") << false << "Add"
                             << "Add" << false;
        QTest::newRow("Add, German") << false << "Add"
                                     << "Hinzufügen" << true;
        QTest::newRow("New RDP, German") << true << "New RDP"
                                         << "Neue RDP-Verbindung" << true;
    }
    void buttonLabelsInFixedCells()
    {
        QFETCH(bool, isRDP);
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QVERIFY(
            standin::overrideScenario(QStringLiteral("translations.*"), QJsonObject{{key, text}}));
        PortForwardPage *page = open(isRDP);
        standin::clearScenarioOverrides();
        auto *button = page->findChild<QPushButton *>(isRDP ? QStringLiteral("portForwardNewRdp")
                                                            : QStringLiteral("portForwardAdd"));
        QVERIFY(button);
        QCOMPARE(button->text(), text);
        QCOMPARE(button->width(), isRDP ? 120 : 100);
        const Ink ink = textInk(button);
        QVERIFY2(ink.left >= 4 && ink.right <= button->width() - 5,
                 qPrintable(QStringLiteral("ink %1..%2 of %3")
                                .arg(ink.left)
                                .arg(ink.right)
                                .arg(button->width())));
        QCOMPARE(ink.ellipsis, cut);
        QCOMPARE(button->toolTip(), cut ? text : QString());
    }

    // The rules' values are drawn at 20 px: their digits stand well above 14 px type's.
    void ruleValuesLarge()
    {
        PortForwardPage *page = open();
        const int local = freePort();
        add(page, local, QString(), 9);
        QTRY_COMPARE_WITH_TIMEOUT(ruleRows(page).size(), 1, 10000);
        QLabel *value = nullptr;
        for (QLabel *label : ruleRows(page).constFirst()->findChildren<QLabel *>()) {
            if (label->text() == QString::number(local))
                value = label;
        }
        QVERIFY(value);
        const int digits = inkHeight(value);
        QCoro::waitFor(page->removeRule(local));
        // Digits of 20 px type are about 15 px high, of 14 px type about 10.
        QVERIFY2(digits >= 13, qPrintable(QString::number(digits)));
    }

    // A rule the core does not store (its local port is taken) leaves the fields as typed and
    // says why, in the core's words; a host of blanks sends nothing and leaves the fields too.
    void notStored()
    {
        QTcpServer busy;
        QVERIFY(busy.listen(QHostAddress::LocalHost));
        PortForwardPage *page = open();
        qint64 seq = lastCallSeq();
        add(page, busy.serverPort(), QStringLiteral("localhost"), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("mainGetPeerSync"), seq), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!toastShown().isEmpty(), 10000);
        QCOMPARE(toastShown(), QStringLiteral("The rule was not added: local port %1 is busy: "
                                              "Address already in use")
                                   .arg(busy.serverPort()));
        QCOMPARE(text(page, "localPortField"), QString::number(busy.serverPort()));
        QCOMPARE(text(page, "remoteHostField"), QStringLiteral("localhost"));
        QVERIFY(page->rules().isEmpty());

        seq = lastCallSeq();
        add(page, 8081, QStringLiteral("   "), 8000);
        standinfixture::settleCore();
        QCOMPARE(callsOf(QStringLiteral("sessionAddPortForward"), seq), 0);
        QCOMPARE(text(page, "remoteHostField"), QStringLiteral("   "));
    }

    // RDP mode: the banner shows without rules, the header has no "Action", the row offers
    // "New RDP", which asks the core at every press; the stored rules are not read.
    void rdpMode()
    {
        const qint64 seq = lastCallSeq();
        PortForwardPage *page = open(true);
        QVERIFY(prompt(page)->isVisible());
        QWidget *header = page->findChild<QWidget *>(QStringLiteral("portForwardHeader"));
        QCOMPARE(rowTexts(header),
                 (QStringList{"Local Port", "Remote Host", "Remote Port"}));
        auto *row = page->findChild<QWidget *>(QStringLiteral("portForwardRdpRow"));
        QCOMPARE(rowTexts(row), (QStringList{"localhost", "RDP"}));
        auto *button = row->findChild<QPushButton *>(QStringLiteral("portForwardNewRdp"));
        QCOMPARE(button->width(), 120);
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("sessionNewRdp"), seq), 2, 10000);
        QCOMPARE(callsOf(QStringLiteral("mainGetPeerSync"), seq), 0);
    }

    // The window: a second request for an open peer only logs and leaves the selection; a
    // request in RDP mode makes an RDP page; closing the window with two tabs never asks and
    // ends their sessions.
    void tabWindow()
    {
        auto context = portForwardWindow();
        {
            DesktopPortForwardScreen screen(*context,
                                            QJsonObject{{QStringLiteral("id"), kPeer},
                                                        {QStringLiteral("isRDP"), false}});
            screen.resize(800, 500);
            screen.show();
            PortForwardTabPage &tabs = screen.tabPage();
            DesktopTabController &controller = tabs.tabController();
            QCOMPARE(controller.length(), 1);

            QCoro::waitFor(tabs.handleMethod(0, QStringLiteral("new_port_forward"),
                                             argumentOf(kOther, true)));
            QCOMPARE(controller.length(), 2);
            QCOMPARE(controller.state().selected, 1);
            auto *rdp = qobject_cast<PortForwardPage *>(controller.widget(kOther));
            QVERIFY(rdp && rdp->isRDP());

            DebugLogCapture log;
            QCoro::waitFor(tabs.handleMethod(0, QStringLiteral("new_port_forward"),
                                             argumentOf(kPeer, false)));
            QCOMPARE(controller.length(), 2);
            QCOMPARE(controller.state().selected, 1);
            QVERIFY(log.lines().contains(QStringLiteral("port forward %1 exists").arg(kPeer)));

            QTRY_COMPARE_WITH_TIMEOUT(standin::sessionsCount(kOther, 2), 1, 10000);
            // Answered at once: a question would wait for the user.
            QVERIFY(QCoro::waitFor(tabs.onWindowClose()));
            QCOMPARE(controller.length(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(standin::sessionsCount(kPeer, 2), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(standin::sessionsCount(kOther, 2), 0, 10000);
        // The main window hears of the window's coming to the front on the loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QTEST_MAIN(TestPortForwardPage)
#include "test_port_forward_page.moc"
