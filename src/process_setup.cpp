#include "process_setup.h"

#include "common/theme.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QProxyStyle>
#include <QTranslator>

namespace kv {

namespace {

// The platform's style, with the tooltip delay of the theme.
class ToolTipDelayStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay)
            return kToolTipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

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

void setUpProcess(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Kalvenor"));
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
    installToolkitTranslations(app, QLocale::system());
}

} // namespace kv
