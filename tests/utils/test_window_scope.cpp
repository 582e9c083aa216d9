// A window's scope on its own, without a WindowContext or any model: its registry, its
// missing bridge, its id and what it owns, and a platform service kept in its registry.
#include "platform/url_opener.h"
#include "utils/shared_utils.h"
#include "utils/window_scope.h"

#include <QTest>

#include <memory>
#include <stdexcept>

using namespace kv;

namespace {

struct Counter {
    int value = 0;
};

} // namespace

class TestWindowScope : public QObject {
    Q_OBJECT

private slots:
    // The scope's registry keeps an object by its type and tag.
    void registryFindsByTypeAndTag()
    {
        WindowScope scope;
        QCOMPARE(scope.registry().find<Counter>(), nullptr);
        scope.registry().put(std::make_shared<Counter>(Counter{1}));
        scope.registry().put(std::make_shared<Counter>(Counter{2}), QStringLiteral("peer"));
        QCOMPARE(scope.registry().get<Counter>().value, 1);
        QCOMPARE(scope.registry().find<Counter>(QStringLiteral("peer"))->value, 2);
        QCOMPARE(scope.registry().find<Counter>(QStringLiteral("other")), nullptr);
    }

    // Without a window above it the scope has no bridge: asking for it fails with a clear
    // error, and a read that needs the core takes its default.
    void bindFailsWithoutABridge()
    {
        WindowScope scope;
        QVERIFY(!scope.hasBind());
        try {
            scope.bind();
            QFAIL("bind() answered without a bridge");
        } catch (const std::logic_error &error) {
            QCOMPARE(QString::fromUtf8(error.what()),
                     QStringLiteral("the window has no bridge to the core"));
        }
        QCOMPARE(appName(scope), QStringLiteral("Kalvenor"));
    }

    // The id is the main window's until the launch sets another.
    void windowIdFollowsTheLaunch()
    {
        WindowScope scope;
        QCOMPARE(scope.windowId(), 0);
        scope.launchWindowId = 7;
        QCOMPARE(scope.windowId(), 7);
    }

    // The scope owns its root widget and its registry's objects: both go with it.
    void ownsRootWidgetAndRegistry()
    {
        auto scope = std::make_unique<WindowScope>();
        QPointer<QWidget> root = new QWidget;
        scope->setRootWidget(root);
        auto counter = std::make_shared<Counter>();
        std::weak_ptr<Counter> kept = counter;
        scope->registry().put(std::move(counter));
        scope.reset();
        QVERIFY(root.isNull());
        QVERIFY(kept.expired());
    }

    // A platform service kept in the registry works on a bare scope: the opener a test set is
    // the one that opens.
    void platformServiceUsesTheScopesRegistry()
    {
        WindowScope scope;
        auto recording = std::make_shared<RecordingUrlOpener>();
        setUrlOpener(scope, recording);
        QVERIFY(urlOpener(scope).open(QUrl(QStringLiteral("https://example.org/"))));
        QCOMPARE(recording->opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))});
    }
};

QTEST_MAIN(TestWindowScope)
#include "test_window_scope.moc"
