// The main window started through the program's entry and made as small as it lets itself
// be: every view keeps the room it needs, and none is cut off or lies under a scroll bar.
#include "app/app.h"
#include "app/process_setup.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/platform_channel.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "window_runtime.h"
#include "windows/main/peers/peer_tab_page.h"
#include "windows/main/peers/peers_view.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace kv;

namespace {

struct Window {
    std::shared_ptr<WindowContext> context = makeWindowContext();
    std::shared_ptr<RecordingWindowManager> wm = std::make_shared<RecordingWindowManager>();
    Window() { context->setWindowManager(wm); }
};

// The view's class and name, with the name of the nearest named view around it.
QString describe(const QWidget *view)
{
    QString where;
    for (const QWidget *around = view->parentWidget(); around && where.isEmpty();
         around = around->parentWidget())
        where = around->objectName();
    return QStringLiteral("%1#%2 in %3")
        .arg(QString::fromLatin1(view->metaObject()->className()), view->objectName(), where);
}

bool hasVisibleChild(const QWidget *view)
{
    for (const QObject *child : view->children()) {
        if (const auto *widget = qobject_cast<const QWidget *>(child);
            widget && widget->isVisible() && !widget->isWindow())
            return true;
    }
    return false;
}

// The views of the window that are narrower than they need, cut off by a view around them
// (a page that scrolls up and down may cut them above and below, not at the sides), or
// covered by a scroll bar.
QStringList cutViews(QWidget *root)
{
    QStringList findings;
    for (QWidget *view : root->findChildren<QWidget *>()) {
        if (!view->isVisible() || view->size().isEmpty() || hasVisibleChild(view) ||
            qobject_cast<QScrollBar *>(view))
            continue;
        const QSize hint =
            view->minimumSizeHint().isValid() ? view->minimumSizeHint() : view->sizeHint();
        if (hint.isValid() && view->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
            view->width() < hint.width())
            findings << QStringLiteral("%1 is %2 px wide, needs %3")
                            .arg(describe(view))
                            .arg(view->width())
                            .arg(hint.width());
        const QRect whole(view->mapTo(root, QPoint(0, 0)), view->size());
        QRect shown = whole;
        QRect underBar;
        bool scrolled = false; // inside a page that scrolls up and down
        for (QWidget *around = view->parentWidget(); around && around != root;
             around = around->parentWidget()) {
            QRect box(around->mapTo(root, QPoint(0, 0)), around->size());
            const auto *area = qobject_cast<QAbstractScrollArea *>(around->parentWidget());
            if (area && area->viewport() == around) {
                scrolled = true;
                const QScrollBar *bar = area->verticalScrollBar();
                if (bar->isVisible())
                    underBar |= QRect(bar->mapTo(root, QPoint(0, 0)), bar->size());
            }
            if (scrolled) {
                box.setTop(shown.top());
                box.setBottom(shown.bottom());
            }
            shown &= box;
        }
        if (shown != whole)
            findings << QStringLiteral("%1 is cut off: %2,%3 %4x%5 shows %6,%7 %8x%9")
                            .arg(describe(view))
                            .arg(whole.x())
                            .arg(whole.y())
                            .arg(whole.width())
                            .arg(whole.height())
                            .arg(shown.x())
                            .arg(shown.y())
                            .arg(shown.width())
                            .arg(shown.height());
        else if (underBar.intersects(whole))
            findings << QStringLiteral("%1 lies under a scroll bar").arg(describe(view));
    }
    return findings;
}

// The toolbar's visible actions that lie over one another or out of the toolbar.
QStringList crowdedActions(const QWidget *toolbar)
{
    QStringList findings;
    QList<const QWidget *> shown;
    for (const QObject *child : toolbar->children()) {
        const auto *widget = qobject_cast<const QWidget *>(child);
        if (widget && widget->isVisible())
            shown << widget;
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (!toolbar->rect().contains(shown[i]->geometry()))
            findings << describe(shown[i]) + QStringLiteral(" is out of the toolbar");
        for (qsizetype j = i + 1; j < shown.size(); ++j)
            if (shown[i]->geometry().intersects(shown[j]->geometry()))
                findings << describe(shown[i]) + QStringLiteral(" lies over ") + describe(shown[j]);
    }
    return findings;
}

} // namespace

class TestMinimumSize : public QObject {
    Q_OBJECT

    // Starts the main window through the program's entry and, once its pages have their
    // content, makes it as small as it goes; root is left null on a failure.
    static void startSmallest(const QTemporaryDir &home, const QByteArray &scenario, Window &w,
                              QWidget *&root, const QString &userName = {})
    {
        QVERIFY(standinfixture::useHome(home.path(), scenario));
        runMain(w.context, {});
        QTRY_VERIFY_WITH_TIMEOUT(w.context->rootWidget() && w.wm->isVisible(), 10000);
        QWidget *window = w.context->rootWidget();
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(window->findChildren<QWidget *>().size() > 50, 10000);
        if (!userName.isEmpty())
            w.context->globalFfi().userModel().userName = userName;
        window->resize(1, 1);
        QTRY_COMPARE(window->size(), window->minimumSize().expandedTo(window->minimumSizeHint()));
        root = window;
    }

private slots:
    void initTestCase()
    {
        setUpProcess(*qApp);
        RdPlatformChannel::instance().setHost([](const QString &, const QVariantMap &) {});
    }

    void cleanup()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void nothingCut_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::newRow("main") << QByteArray("{}");
        QTest::newRow("incoming only") << QByteArray(R"({"flags": {"incomingOnly": true}})");
    }

    void nothingCut()
    {
        QFETCH(QByteArray, scenario);
        QTemporaryDir home;
        Window w;
        QWidget *root = nullptr;
        startSmallest(home, scenario, w, root);
        QVERIFY(root);
        QStringList findings;
        QTRY_VERIFY2_WITH_TIMEOUT((findings = cutViews(root)).isEmpty(),
                                  qPrintable(findings.join(QStringLiteral("\n"))), 3000);
    }

    // At the window's minimum size, every peer tab (signed in, with peers) and the open search
    // fit the toolbar as it is: the window's minimum does not grow and no action lies over
    // another or is cut.
    void toolbarFitsOnEveryTab()
    {
        QTemporaryDir home;
        Window w;
        QWidget *root = nullptr;
        // Signed in: the address book shows its actions.
        startSmallest(home, R"({"peers": {"recent": [
            {"id": "123456789", "hostname": "office", "platform": "Linux"}]}})",
                      w, root, QStringLiteral("demo"));
        QVERIFY(root);
        const QSize smallest = root->size();
        auto *page = root->findChild<PeerTabPage *>();
        QVERIFY(page);
        auto *toolbar = root->findChild<QWidget *>(QStringLiteral("peerToolbar"));
        QVERIFY(toolbar);
        PeerSwitchBar *bar = page->switchBar();
        const auto check = [&](const QString &where) {
            QStringList findings;
            QTRY_VERIFY2_WITH_TIMEOUT(
                (findings = crowdedActions(toolbar) + cutViews(root)).isEmpty() &&
                    root->minimumSizeHint().width() <= smallest.width(),
                qPrintable(where +
                           QStringLiteral(" (minimum %1, window %2):\n")
                               .arg(root->minimumSizeHint().width())
                               .arg(smallest.width()) +
                           findings.join(QStringLiteral("\n"))),
                3000);
        };
        const int tabs = int(page->findChildren<PeersView *>().size());
        QCOMPARE(tabs, 5);
        for (int position = 0; position < tabs; ++position) {
            const QPoint at = bar->mapTo(root, bar->itemRect(position).center());
            QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {}, at);
            check(QStringLiteral("tab %1").arg(position));
            auto *search = toolbar->findChild<PeerSearchBar *>();
            QVERIFY(search && !search->expanded());
            const QWidget *icon = search->findChild<HoverAction *>();
            QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {},
                              icon->mapTo(root, icon->rect().center()));
            QVERIFY(search->expanded());
            check(QStringLiteral("tab %1, searching").arg(position));
            const QWidget *close = search->findChild<QWidget *>(QStringLiteral("peerSearchClose"));
            QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {},
                              close->mapTo(root, close->rect().center()));
            QVERIFY(!search->expanded());
        }
    }
};

QTEST_MAIN(TestMinimumSize)
#include "test_minimum_size.moc"
