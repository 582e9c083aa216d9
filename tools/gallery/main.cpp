// kalvenor-gallery [output directory] [name filter]
//
// Renders every registered view in the light and the dark theme, offscreen, and writes
// <name>.png (light on the left, dark on the right) to the output directory ("gallery" by
// default). The stand-in core answers the views' questions from a home of its own.
#include "app.h"
#include "common/theme.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "gallery.h"
#include "models/model.h"
#include "platform/window_manager.h"
#include "process_setup.h"
#include "window_context.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <memory>

namespace gallery {

QList<Entry> &entries()
{
    static QList<Entry> list;
    return list;
}

kv::OverlayDialogManager &dialogManagerOver(kv::WindowContext &context, QWidget *view)
{
    kv::OverlayDialogManager &manager = context.globalFfi().dialogManager();
    manager.dismissAll();
    manager.setOverlayState(std::make_shared<kv::OverlayKeyState>(view));
    return manager;
}

} // namespace gallery

namespace {

// Lets queued work (core replies, layouts, timers) run for a moment.
void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::shared_ptr<kv::WindowContext> startWindow()
{
    auto context = std::make_shared<kv::WindowContext>();
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = kv::DesktopType::main;
    bool done = false;
    auto start = [](std::shared_ptr<kv::WindowContext> ctx, bool *flag) -> QCoro::Task<> {
        co_await kv::initEnv(*ctx, QStringLiteral("main"));
        *flag = true;
    };
    start(context, &done);
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return context;
}

QImage render(kv::WindowContext &context, const gallery::Entry &entry, kv::ThemeMode mode)
{
    auto *root = new QWidget;
    root->resize(entry.size);
    context.setRootWidget(root);
    context.theme().platformIsDark = [] { return false; };
    context.theme().applyMode(mode);
    auto *layout = new QVBoxLayout(root);
    QWidget *view = entry.build(context, root);
    layout->addWidget(view);
    root->show();
    if (entry.afterShown)
        entry.afterShown(context, view);
    settle(300);
    QImage image = root->grab().toImage();
    context.setRootWidget(nullptr);
    delete root;
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toUtf8());
    // A stand-in home of its own, with a build that shows the preset-password warning.
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("KALVENOR_STANDIN_HOME")) {
        qputenv("KALVENOR_STANDIN_HOME", home.path().toUtf8());
        QFile scenario(home.filePath(QStringLiteral("scenario.json")));
        if (qEnvironmentVariableIsEmpty("KALVENOR_STANDIN_SCENARIO") &&
            scenario.open(QIODevice::WriteOnly)) {
            scenario.write(R"({"buildinOptions": {"remove-preset-password-warning": "N"},
                               "identity": {"presetPermanentPassword": "gallery"},
                               "platform": {"printers": ["Office laser", "Lab colour"]},
                               "peers": {"recent": [
    {"id": "123456789", "hostname": "office", "username": "ann", "platform": "Linux"},
    {"id": "987001122", "hostname": "studio-mac", "username": "bob", "platform": "Mac OS",
     "alias": "Bob's Mac"},
    {"id": "555666777", "hostname": "gamer", "platform": "Windows"},
    {"id": "111222333", "username": "carol", "platform": "Android", "alias": "Phone"},
    {"id": "246813579", "hostname": "a-very-long-host-name-that-does-not-fit",
     "username": "someone", "platform": "Linux"}],
                                         "online": ["123456789", "111222333"]}})");
            scenario.close();
            qputenv("KALVENOR_STANDIN_SCENARIO", scenario.fileName().toUtf8());
        }
    }
    QApplication app(argc, argv);
    // The program's own process set-up: font policy, attributes, style, translations.
    kv::setUpProcess(app);
    const QStringList args = app.arguments();
    const QString outDir = args.size() > 1 ? args[1] : QStringLiteral("gallery");
    const QString filter = args.size() > 2 ? args[2] : QString();
    QDir().mkpath(outDir);

    auto context = startWindow();
    QTextStream out(stdout);
    int written = 0;
    for (const gallery::Entry &entry : gallery::entries()) {
        if (!filter.isEmpty() && !entry.name.contains(filter))
            continue;
        const QImage light = render(*context, entry, kv::ThemeMode::light);
        const QImage dark = render(*context, entry, kv::ThemeMode::dark);
        QImage both(light.width() + dark.width() + 8, qMax(light.height(), dark.height()),
                    QImage::Format_ARGB32);
        both.fill(QColor(0x80, 0x80, 0x80));
        QPainter painter(&both);
        painter.drawImage(0, 0, light);
        painter.drawImage(light.width() + 8, 0, dark);
        painter.end();
        const QString path = QDir(outDir).filePath(entry.name + QStringLiteral(".png"));
        if (!both.save(path)) {
            out << "cannot write " << path << Qt::endl;
            return 1;
        }
        out << path << Qt::endl;
        ++written;
    }
    out << written << " views" << Qt::endl;
    context.reset();
    // Dialogs still open when their manager went complete on a later turn.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return 0;
}
