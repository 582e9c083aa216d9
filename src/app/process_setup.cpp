#include "app/process_setup.h"

#include "binding_error.h"
#include "models/window/theme.h"
#include "utils/debug_log.h"
#include "views/controls/focus_ring.h"
#include "views/controls/text_format.h"
#include "views/controls/wheel_guard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLocale>
#include <QMetaEnum>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTranslator>

namespace kv {

namespace {

// The platform's style, with the tooltip delay of the theme and the program's focus ring.
class ToolTipDelayStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Shown once the keyboard moved the focus in the window, as the platform does; a
        // button's ring goes round the whole button, not only its text.
        if (!(option->state & State_KeyboardFocusChange))
            return;
        if (qobject_cast<const QAbstractButton *>(widget))
            paintFocusRing(*painter, QRectF(widget->rect()), 8);
        else
            paintFocusRing(*painter, QRectF(option->rect), 4);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return kToolTipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// What the failing handler was given: the receiver's class and the event's kind.
QString deliveryOf(const QObject *receiver, const QEvent *event)
{
    const char *type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    return QStringLiteral("%1 (%2)").arg(
        QString::fromLatin1(receiver ? receiver->metaObject()->className() : "no receiver"),
        type ? QString::fromLatin1(type) : QString::number(int(event->type())));
}

// Lines of distinct failures kept to tell a repeat; beyond it every failure is logged.
constexpr qsizetype kLoggedFailuresKept = 256;

} // namespace

ProgramApplication::ProgramApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool ProgramApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        logOnce(QStringLiteral("event handler failed: ") + deliveryOf(receiver, event) +
                QStringLiteral(": ") + failureLogText(error).simplified());
    } catch (...) {
        logOnce(QStringLiteral("event handler failed: ") + deliveryOf(receiver, event) +
                QStringLiteral(": unknown error"));
    }
    return false;
}

void ProgramApplication::logOnce(const QString &line)
{
    if (m_logged.contains(line))
        return;
    if (m_logged.size() < kLoggedFailuresKept)
        m_logged.insert(line);
    debugPrint(line);
}

bool installToolkitTranslations(QApplication &app, const QLocale &locale)
{
    auto *translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QApplication::installTranslator(translator);
    return true;
}

QIcon programIcon()
{
    // Drawn here rather than left to an icon-engine plugin, so that every window has its
    // icon wherever the program runs; the window system picks the size it shows.
    QSvgRenderer svg(QStringLiteral(":/assets/icon.svg"));
    QIcon icon;
    if (!svg.isValid())
        return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void setUpProcess(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Kalvenor"));
    // Every window of the process shows the program's icon, and the desktop matches the
    // windows to the program's entry (kalvenor.desktop) by its name.
    QApplication::setWindowIcon(programIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("kalvenor"));
    // The run ends when the shell says so (the last shown window hid), not when Qt sees no
    // visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    // Texts keep their size whatever the system's text scale: fonts are sized in pixels, and
    // every text takes its size from the theme's type scale (body text unless a view says
    // otherwise).
    QFont font = QApplication::font();
    font.setPixelSize(textRolePixelSize(TextRole::body));
    QApplication::setFont(font);
    // Views take the colours of their window's style sheet on top of the palette they
    // inherit. Set once here: changing it later does not reach views polished already.
    QApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
    QApplication::setStyle(new ToolTipDelayStyle);
    // The wheel changes a drop-down, slider or spin box only while it has the focus.
    installWheelGuard();
    // Links in labels and the placeholders of fields take their theme's colours.
    installThemeTextColours();
    // Labels and tooltips show plain text unless the program marks its own rich text: a
    // name, ID, path or message from outside is never read as markup.
    installPlainTextDefault();
    installToolkitTranslations(app, QLocale::system());
}

} // namespace kv
