// kalvenor-gallery [--switched] [output directory] [name filter]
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

// The view built and shown in the theme `built`, then switched to `shown` when that differs
// (a theme change in an open window).
QImage render(kv::WindowContext &context, const gallery::Entry &entry, kv::ThemeMode built,
              kv::ThemeMode shown)
{
    auto *root = new QWidget;
    root->resize(entry.size);
    context.setRootWidget(root);
    context.theme().platformIsDark = [] { return false; };
    context.theme().applyMode(built);
    auto *layout = new QVBoxLayout(root);
    QWidget *view = entry.build(context, root);
    layout->addWidget(view);
    root->show();
    if (entry.afterShown)
        entry.afterShown(context, view);
    settle(300);
    if (shown != built) {
        context.theme().applyMode(shown);
        settle(300);
    }
    QImage image = root->grab().toImage();
    context.setRootWidget(nullptr);
    delete root;
    return image;
}

// The share of pixels that differ between two pictures of the same size (1 when the sizes
// differ).
double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column)
            differing += p[column] != q[column];
    }
    return double(differing) / (qint64(x.width()) * x.height());
}

// Two pictures side by side on grey, 8 px apart.
QImage sideBySide(const QImage &left, const QImage &right)
{
    QImage both(left.width() + right.width() + 8, qMax(left.height(), right.height()),
                QImage::Format_ARGB32);
    both.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&both);
    painter.drawImage(0, 0, left);
    painter.drawImage(left.width() + 8, 0, right);
    painter.end();
    return both;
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
    // --switched: instead of pictures, print per view the share of pixels that differ when
    // the view was built in the other theme and then switched (to dark, to light).
    QStringList positional = args.mid(1);
    const bool switched = positional.removeAll(QStringLiteral("--switched")) > 0;
    const QString outDir = positional.size() > 0 ? positional[0] : QStringLiteral("gallery");
    const QString filter = positional.size() > 1 ? positional[1] : QString();
    QDir().mkpath(outDir);

    auto context = startWindow();
    QTextStream out(stdout);
    int written = 0;
    for (const gallery::Entry &entry : gallery::entries()) {
        if (!filter.isEmpty() && !entry.name.contains(filter))
            continue;
        const QImage light = render(*context, entry, kv::ThemeMode::light, kv::ThemeMode::light);
        const QImage dark = render(*context, entry, kv::ThemeMode::dark, kv::ThemeMode::dark);
        if (switched) {
            // How far the view drawn after a change of theme differs from the view built in
            // that theme: the views that keep colours of the theme they were built in.
            const QImage toDark =
                render(*context, entry, kv::ThemeMode::light, kv::ThemeMode::dark);
            const QImage toLight =
                render(*context, entry, kv::ThemeMode::dark, kv::ThemeMode::light);
            out << entry.name << " " << differingShare(toDark, dark) << " "
                << differingShare(toLight, light) << Qt::endl;
            QImage pictures = sideBySide(toLight, toDark);
            pictures.save(QDir(outDir).filePath(entry.name + QStringLiteral("-switched.png")));
            continue;
        }
        const QImage both = sideBySide(light, dark);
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
