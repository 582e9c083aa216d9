// kalvenor-gallery [--switched | --texts] [--hostile] [--language FILE] [output directory]
//                  [name filter]
//
// Renders every registered view in the light and the dark theme, offscreen, and writes
// <name>.png (light on the left, dark on the right) to the output directory ("gallery" by
// default). The stand-in core answers the views' questions from a home of its own.
// --hostile: every text from outside carries markup in front (see gallery::outside), to see
// that the views show it as characters.
// --language FILE: the views in the language of a scenario file's translations
// (core-standin/scenarios/german.json: German, whose long words show where texts lack room).
#include "app/app.h"
#include "app/process_setup.h"
#include "gallery.h"
#include "models/session/model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/window_manager.h"
#include "views/dialogs/overlay_dialog_manager.h"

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

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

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

// Two pictures side by side on grey, 8 px apart, pixel for pixel: on a high-density screen
// the pictures hold the screen's pixels, which the file keeps.
QImage sideBySide(QImage left, QImage right)
{
    left.setDevicePixelRatio(1);
    right.setDevicePixelRatio(1);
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
    // A stand-in home of its own.
    QTemporaryDir home;
    QTemporaryDir pictures;
    QString languageFile;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--hostile") == 0)
            gallery::setHostileTexts(true, pictures.path());
        if (qstrcmp(argv[i], "--language") == 0 && i + 1 < argc)
            languageFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    gallery::useGalleryHome(home.path(), languageFile);
    QApplication app(argc, argv);
    // The program's own process set-up: font policy, attributes, style, translations.
    kv::setUpProcess(app);
    const QStringList args = app.arguments();
    // --switched: instead of pictures, print per view the share of pixels that differ when
    // the view was built in the other theme and then switched (to dark, to light).
    QStringList positional = args.mid(1);
    const bool switched = positional.removeAll(QStringLiteral("--switched")) > 0;
    // --texts: instead of pictures, print per view and theme the texts that are off the type
    // scale or below legibility.
    const bool texts = positional.removeAll(QStringLiteral("--texts")) > 0;
    positional.removeAll(QStringLiteral("--hostile"));
    if (const qsizetype at = positional.indexOf(QStringLiteral("--language")); at >= 0)
        positional.remove(at, std::min<qsizetype>(2, positional.size() - at));
    const QString outDir = positional.size() > 0 ? positional[0] : QStringLiteral("gallery");
    const QString filter = positional.size() > 1 ? positional[1] : QString();
    QDir().mkpath(outDir);

    auto context = gallery::startWindow();
    QTextStream out(stdout);
    int written = 0;
    for (const gallery::Entry &entry : gallery::entries()) {
        if (!filter.isEmpty() && !entry.name.contains(filter))
            continue;
        if (texts) {
            for (kv::ThemeMode mode : {kv::ThemeMode::light, kv::ThemeMode::dark}) {
                std::unique_ptr<QWidget> root = gallery::showEntry(*context, entry, mode, mode);
                for (const QString &finding : gallery::checkTexts(root.get()))
                    out << entry.name << " " << kv::themeModeShortName(mode) << ": " << finding
                        << Qt::endl;
                context->setRootWidget(nullptr);
            }
            continue;
        }
        const QImage light =
            gallery::render(*context, entry, kv::ThemeMode::light, kv::ThemeMode::light);
        const QImage dark =
            gallery::render(*context, entry, kv::ThemeMode::dark, kv::ThemeMode::dark);
        if (switched) {
            // How far the view drawn after a change of theme differs from the view built in
            // that theme: the views that keep colours of the theme they were built in.
            const QImage toDark =
                gallery::render(*context, entry, kv::ThemeMode::light, kv::ThemeMode::dark);
            const QImage toLight =
                gallery::render(*context, entry, kv::ThemeMode::dark, kv::ThemeMode::light);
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
