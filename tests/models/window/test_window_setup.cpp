// A window's context as makeWindowContext builds it: the parts of its own, the sink of the
// core's plugin events, and the order in which everything goes when the context goes.
#include "models/plugins/plugin_manager.h"
#include "models/session/model.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "standin_fixture.h"
#include "test_platform.h"

#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>
#include <stdexcept>

using namespace kv;

namespace {

// Where the teardown steps are written down, each with whether the bridge was still there.
QStringList *g_steps = nullptr;

void step(WindowContext &context, const QString &what)
{
    g_steps->append(what + (context.hasBind() ? QStringLiteral(": bridge") : QString()));
}

// A window manager that writes down when it goes, and whether the root widget was still there.
class GoingWindowManager : public RecordingWindowManager {
public:
    explicit GoingWindowManager(WindowContext &context) : m_context(context) {}
    ~GoingWindowManager() override
    {
        step(m_context, m_context.rootWidget() ? QStringLiteral("window manager, before the root")
                                               : QStringLiteral("window manager"));
    }

private:
    WindowContext &m_context;
};

} // namespace

class TestWindowSetup : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase() { QVERIFY(standinfixture::useHome(m_home.path())); }

    // Each context has parts of its own, and the plugin events of the core reach its own
    // plugin manager; the bridge and the global FFI come only with the start-up.
    void contextHasItsOwnParts()
    {
        const auto first = makeWindowContext();
        const auto second = makeWindowContext();
        QVERIFY(&first->platformFfi() != &second->platformFfi());
        QVERIFY(&first->stateGlobal() != &second->stateGlobal());
        QVERIFY(&first->multiWindowManager() != &second->multiWindowManager());
        QVERIFY(&first->theme() != &second->theme());
        first->stateGlobal().windowId = 4;
        QCOMPARE(second->stateGlobal().windowId, -1);

        QVERIFY(!first->hasBind());
        QVERIFY(!first->hasWindowManager());
        QVERIFY_THROWS_EXCEPTION(std::logic_error, first->globalFfi());

        PluginEventSink *sink = first->registry().find<PluginEventSink>();
        QVERIFY(sink);
        sink->handle(QStringLiteral("plugin_manager"),
                     {{"plugin_list", R"([{"source":{"name":"s"},"meta":{"id":"A","name":"N",)"
                                      R"("version":"1.0","author":"a"},"installed_version":""}])"}},
                     {});
        QCOMPARE(PluginManager::of(*first).plugins().size(), 1);
        QVERIFY(PluginManager::of(*second).plugins().isEmpty());
    }

    // A started window goes in this order: its window manager, its root widget, the
    // registry's objects (the global FFI among them), all while the bridge is there; then the
    // PlatformFFI with the bridge, then the other parts.
    void partsGoInOrder()
    {
        QStringList steps;
        g_steps = &steps;
        {
            std::shared_ptr<WindowContext> context =
                startContext(DesktopType::main, QStringLiteral("main"));
            WindowContext &ctx = *context;
            QVERIFY(ctx.hasBind());
            ctx.setWindowManager(std::make_shared<GoingWindowManager>(ctx));
            auto *root = new QWidget;
            ctx.setRootWidget(root);
            const auto on = [&ctx](QObject *object, const QString &what) {
                connect(object, &QObject::destroyed, [&ctx, what] { step(ctx, what); });
            };
            on(root, QStringLiteral("root widget"));
            on(&ctx.globalFfi(), QStringLiteral("global FFI"));
            on(&ctx.platformFfi(), QStringLiteral("PlatformFFI"));
            on(&ctx.multiWindowManager(), QStringLiteral("multi-window manager"));
            on(&ctx.theme(), QStringLiteral("theme"));
        }
        g_steps = nullptr;
        QCOMPARE(steps, (QStringList{"window manager, before the root: bridge",
                                     "root widget: bridge", "global FFI: bridge", "PlatformFFI",
                                     "theme", "multi-window manager"}));
    }
};

QTEST_MAIN(TestWindowSetup)
#include "test_window_setup.moc"
