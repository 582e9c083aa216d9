#include "views/controls/text_format.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>

namespace kv {

namespace {

// Turns every label left to guess its format into a plain one when it is polished. The
// toolkit guesses rich text from the first tag of a text's first line, so a name such as
// "<img src=...>" would read a local picture and a "<b>" would draw bold. The label that
// shows tooltips is a label too and keeps the format it is given here for every tooltip it
// shows, so tooltips are plain as well.
class PlainTextDefault : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Polish) {
            if (auto *label = qobject_cast<QLabel *>(watched);
                label && label->textFormat() == Qt::AutoText)
                label->setTextFormat(Qt::PlainText);
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void installPlainTextDefault()
{
    static QPointer<PlainTextDefault> filter;
    QCoreApplication *app = QCoreApplication::instance();
    if (filter || !app)
        return;
    filter = new PlainTextDefault(app);
    app->installEventFilter(filter);
}

// Every process that shows these views has the default from the start of its application
// object, whether or not it runs the program's process set-up (a test, a tool).
Q_COREAPP_STARTUP_FUNCTION(installPlainTextDefault)

void setOwnRichText(QLabel *label, const QString &html)
{
    if (!label)
        return;
    label->setTextFormat(Qt::RichText);
    label->setText(html);
}

QString escapedText(const QString &text)
{
    return text.toHtmlEscaped();
}

QString buttonText(const QString &text)
{
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

} // namespace kv
