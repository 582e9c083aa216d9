/*
 * Shows message boxes whose icon, colour and buttons follow from words inside a type string.
 * msgBox first offers a type that asks for input to the registered session dialogs; otherwise it
 * dismisses the open dialogs and shows a frame built from the message and its buttons. The message
 * is translated, then split into plain text and clickable web links. The button callbacks hold a
 * guarded pointer to the dialog manager, so a press after the manager is gone does nothing.
 * msgBoxCommon is the general variant, which takes its content and buttons from the caller and
 * returns a task to await.
 */
#include "views/dialogs/msg_box.h"

#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/controls/text_format.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

bool isOneOf(const QString &type, std::initializer_list<const char16_t *> words)
{
    for (const char16_t *word : words) {
        if (type == QStringView(word))
            return true;
    }
    return false;
}

// The icons of message boxes, drawn in their colour; where that colour is too faint on the
// dialog's background (the success green on white), it is deepened until it reads (3:1).
class MsgBoxIconView : public QWidget {
public:
    MsgBoxIconView(MsgBoxIcon kind, QColor color) : m_kind(kind), m_color(color)
    {
        setObjectName(QStringLiteral("msgboxIcon"));
        setFixedSize(50, 50);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QColor background = themeOf(this).dialogBackground;
        const QColor color = ensureContrast(m_color, background, 3.0);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        // The 4.5 wide pen reaches 2.25 beyond the outline, so a circle from 4 to 46 stays inside
        // the 50 by 50 widget.
        const QRectF circle(4, 4, 42, 42);
        switch (m_kind) {
        case MsgBoxIcon::cancel:
            p.drawEllipse(circle);
            p.drawLine(QPointF(17, 17), QPointF(33, 33));
            p.drawLine(QPointF(33, 17), QPointF(17, 33));
            break;
        case MsgBoxIcon::checkCircle:
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(circle);
            // The mark is cut out of the disc in the dialog's own background.
            p.setPen(QPen(background, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(15, 26), QPointF(22, 33), QPointF(36, 18)}));
            break;
        case MsgBoxIcon::hourglass: {
            p.drawLine(QPointF(12, 5), QPointF(38, 5));
            p.drawLine(QPointF(12, 45), QPointF(38, 45));
            QPainterPath glass;
            // The path crosses itself at (25, 25), which makes the two triangles of the glass from
            // one outline.
            glass.moveTo(15, 5);
            glass.lineTo(35, 5);
            glass.lineTo(25, 25);
            glass.lineTo(35, 45);
            glass.lineTo(15, 45);
            glass.lineTo(25, 25);
            glass.closeSubpath();
            p.drawPath(glass);
            break;
        }
        case MsgBoxIcon::adminPanel: {
            QPainterPath shield;
            shield.moveTo(25, 4);
            shield.lineTo(43, 11);
            // The two curves mirror each other about x = 25: 43 and 7, 36 and 14 lie equally far
            // from it.
            shield.cubicTo(43, 30, 36, 41, 25, 46);
            shield.cubicTo(14, 41, 7, 30, 7, 11);
            shield.closeSubpath();
            p.drawPath(shield);
            p.drawEllipse(QPointF(25, 20), 4, 4);
            p.drawLine(QPointF(18, 34), QPointF(32, 34));
            break;
        }
        case MsgBoxIcon::info:
            p.drawEllipse(circle);
            p.drawLine(QPointF(25, 22), QPointF(25, 35));
            // The outline above needs an empty brush; from here on the dot of the i is filled.
            p.setBrush(color);
            p.drawEllipse(QPointF(25, 15), 1.5, 1.5);
            break;
        case MsgBoxIcon::none:
            break;
        }
    }

private:
    MsgBoxIcon m_kind;
    QColor m_color;
};

QLabel *selectableLabel(const QString &text, TextRole role)
{
    auto *label = new QLabel(text);
    // Plain text shows any markup in a message literally; a caller that wants rich text sets it on
    // the label afterwards.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextRole(label, role);
    return label;
}

// Lets a wrapped text ask for the width of its longest line, up to maxWidth, instead of
// wrapping early.
void preferNaturalWidth(QLabel *label, const QString &plain, int maxWidth)
{
    // A word-wrapped label settles for a narrow size hint, so the widest line is measured and set
    // as the minimum.
    int natural = 0;
    for (const QString &line : plain.split(u'\n'))
        natural = std::max(natural, label->fontMetrics().horizontalAdvance(line));
    // The 4 leaves a little room beyond the measured text. With a maxWidth of 434, a line of 200
    // asks for 204 and one of 600 for 434, where it wraps.
    label->setMinimumWidth(std::min(natural + 4, maxWidth));
}

} // namespace

// The first match wins, so the order matters: a type containing both "info" and "error" gets the
// info icon. The elevation and waiting types are compared whole, the info, success and error words
// are searched for anywhere.
MsgBoxIcon msgboxIconKind(const QString &type)
{
    if (type.contains(u"info"))
        return MsgBoxIcon::info;
    if (isOneOf(type, {u"on-uac", u"on-foreground-elevated"}))
        return MsgBoxIcon::adminPanel;
    if (isOneOf(type, {u"wait-uac", u"wait-remote-accept-nook"}))
        return MsgBoxIcon::hourglass;
    if (type.contains(u"success"))
        return MsgBoxIcon::checkCircle;
    if (type.contains(u"error") || type == u"re-input-password")
        return MsgBoxIcon::cancel;
    return MsgBoxIcon::none;
}

QColor msgboxColor(const QString &type)
{
    if (isOneOf(type, {u"input-password", u"custom-os-password"}))
        return QColor(0xAD, 0x44, 0x8E);
    if (type.contains(u"success"))
        return QColor(0x32, 0xBE, 0xA6);
    if (type.contains(u"error") || type == u"re-input-password")
        return QColor(0xE0, 0x4F, 0x5F);
    // The blue also serves the admin and hourglass types, such as "on-uac" and "wait-uac", which
    // match none of the words above.
    return QColor(0x2C, 0x8C, 0xFF);
}

QWidget *msgboxIcon(const QString &type)
{
    const MsgBoxIcon kind = msgboxIconKind(type);
    if (kind == MsgBoxIcon::none)
        return nullptr;
    return new MsgBoxIconView(kind, msgboxColor(type));
}

bool msgBoxHasOk(const QString &type)
{
    // "connecting" and "success" must be the whole type, while "nook" counts anywhere: "success"
    // has no OK, "custom-success" has one, "wait-remote-accept-nook" has none.
    return type != u"connecting" && type != u"success" && !type.contains(u"nook");
}

bool msgBoxHasCancel(const QString &type, std::optional<bool> hasCancel)
{
    // An explicit choice by the caller wins over the type, even a Cancel on an error box.
    if (hasCancel)
        return *hasCancel;
    return !type.contains(u"error") && !type.contains(u"nocancel") && type != u"restarting";
}

bool msgBoxHasClose(const QString &type)
{
    return type.contains(u"hasclose");
}

bool msgBoxOkClosesConnection(WindowContext &context, const QString &type)
{
    // Boxes of a "custom" type, and those in a port forwarding window, are merely dismissed by OK;
    // the connection stays.
    return !type.contains(u"custom") && context.currentDesktopType != DesktopType::portForward;
}

QString translateMsgBoxText(WindowContext &context, const QString &text)
{
    // Each part is looked up as a key of its own: "Failed to open: Timeout" translates "Failed to
    // open" and "Timeout" and joins them with ": " again. Without a ": " the text goes on to the
    // rules below.
    if (text.startsWith(u"Failed") && text.contains(u": ")) {
        QStringList parts = text.split(QStringLiteral(": "));
        for (QString &part : parts)
            part = translate(context, part);
        return parts.join(QStringLiteral(": "));
    }
    // A leading key ending in "_tip" is translated apart from what follows: "some_tip more words"
    // looks up "some_tip" and then "more words" as one key. A "_tip" key standing alone has a
    // single word and takes the plain lookup at the end.
    const QStringList words = text.split(u' ');
    if (words.size() > 1 && words.first().endsWith(u"_tip")) {
        const QString rest = text.mid(words.first().size() + 1);
        return translate(context, words.first()) + u' ' + translate(context, rest);
    }
    return translate(context, text);
}

bool openHttpUrl(const OverlayDialogManager &dialogManager, const QString &link)
{
    const QUrl url(link);
    const QString scheme = url.scheme().toLower();
    // Only http and https addresses with a host are opened; for the rest the caller gets false and
    // nothing happens.
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return false;
    dialogManager.openUrl(url);
    return true;
}

QWidget *createDialogContent(const OverlayDialogManager &dialogManager, const QString &text)
{
    // An address runs to the next whitespace, so punctuation written right after it is matched too
    // and is taken off on a click.
    static const QRegularExpression address(QStringLiteral("(https?://[^\\s]+)"));
    static const QRegularExpression sentenceEnd(QStringLiteral("[.,;!?]+$"));
    QStringList links;
    QString html;
    qsizetype at = 0;
    for (const QRegularExpressionMatch &match : address.globalMatch(text)) {
        // Everything taken from the message is escaped, both between the links and inside them, so
        // it cannot add markup to the rich text built here.
        html += escapedText(text.mid(at, match.capturedStart() - at));
        // Links take the link colour of the window's theme (the palette's).
        html += QStringLiteral("<a href=\"%1\" style=\"text-decoration:underline;\">")
                    .arg(links.size()) +
                escapedText(match.captured()) + QStringLiteral("</a>");
        // The href written above is the list's size before this append, which is the index of the
        // address added now. The first link gets 0, the second 1.
        links.append(match.captured());
        at = match.capturedEnd();
    }
    // Without links the label stays plain text, and the html gathered so far is dropped.
    if (links.isEmpty()) {
        QLabel *label = selectableLabel(text, TextRole::messageBody);
        label->setObjectName(QStringLiteral("dialogContent"));
        return label;
    }
    html += escapedText(text.mid(at));
    QLabel *label = selectableLabel(QString(), TextRole::messageBody);
    setOwnRichText(label, QStringLiteral("<span style=\"white-space:pre-wrap;\">") + html +
                              QStringLiteral("</span>"));
    label->setObjectName(QStringLiteral("dialogContent"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    // Qt must not open the href itself: it is an index into links, which the handler below turns
    // back into an address.
    label->setOpenExternalLinks(false);
    // The label may still be clicked when the manager is gone; the guarded pointer then makes the
    // click do nothing.
    QPointer<const OverlayDialogManager> manager(&dialogManager);
    QObject::connect(label, &QLabel::linkActivated, label, [manager, links](const QString &href) {
        bool ok = false;
        const qsizetype index = href.toLongLong(&ok);
        if (!manager || !ok || index < 0 || index >= links.size())
            return;
        QString link = links.at(index);
        // Punctuation at the end of the match belongs to the sentence more often than to the
        // address: a link followed by "?!" is shown with both marks but opened without them.
        link.remove(sentenceEnd);
        openHttpUrl(*manager, link);
    });
    return label;
}

QWidget *msgboxContent(const OverlayDialogManager &dialogManager, const QString &type,
                       const QString &title, const QString &text)
{
    WindowContext &context = dialogManager.context();
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 12);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    outer->addLayout(row);
    if (QWidget *icon = msgboxIcon(type)) {
        row->addWidget(icon, 0, Qt::AlignTop);
        // Together with the icon's 50 this makes the 66 that textWidth leaves out.
        row->addSpacing(16);
    }
    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // The usual width limit less the icon.
    const int textWidth = 500 - 66;
    const QString shownTitle = translate(context, title);
    QLabel *titleLabel = selectableLabel(shownTitle, TextRole::messageTitle);
    titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
    // The width is measured on the translated text, since that is what the label shows.
    preferNaturalWidth(titleLabel, shownTitle, textWidth);
    column->addWidget(titleLabel);
    column->addSpacing(10);
    const QString shownText = translateMsgBoxText(context, text);
    QWidget *body = createDialogContent(dialogManager, shownText);
    // The cast relies on createDialogContent returning a QLabel on both of its paths; another
    // widget type there would break it.
    preferNaturalWidth(static_cast<QLabel *>(body), shownText, textWidth);
    column->addWidget(body);
    row->addLayout(column, 1);
    return content;
}

QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title,
                  const QString &text, const QString &link)
{
    // The same five values give the same tag. An empty link still adds its separator, so the tag
    // then ends in "-".
    return QStringList{sessionId.toString(QUuid::WithoutBraces), type, title, text, link}.join(
        u'-');
}

void msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
            const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options)
{
    WindowContext &context = dialogManager.context();
    // A type that asks the user to enter something is shown by its dialog, which has the
    // fields for it: a plain box would offer OK with nothing to enter.
    if (std::optional<SessionDialogRequest> asking = inputDialogRequest(type)) {
        SessionDialogs *dialogs = context.registry().find<SessionDialogs>();
        asking->sessionId = sessionId;
        asking->dialogManager = &dialogManager;
        asking->title = title;
        asking->text = text;
        // The session dialogs may be missing or may decline by returning false; in both cases the
        // plain box below is shown.
        if (dialogs && dialogs->show && dialogs->show(*asking))
            return;
    }
    // Open dialogs are dismissed before the new one is shown, so message boxes replace one another
    // instead of stacking up.
    dialogManager.dismissAll();
    QPointer<OverlayDialogManager> manager(&dialogManager);
    // Decided when the box is requested: a later change of the window's desktop type does not
    // alter what OK does.
    const bool closesConnection = msgBoxOkClosesConnection(context, type);
    std::function<void()> submit = [manager, closesConnection] {
        if (!manager)
            return;
        WindowContext &context = manager->context();
        manager->dismissAll();
        if (closesConnection)
            closeConnection(context);
    };
    std::function<void()> cancel = [manager] {
        if (manager)
            manager->dismissAll();
    };
    const bool hasOk = msgBoxHasOk(type);
    const bool hasCancel = msgBoxHasCancel(type, options.hasCancel);
    // All three are needed: a callback, a timeout to count down from, and this exact title,
    // compared before translation.
    const bool hasReconnect =
        options.reconnect && title == u"Connection Error" && options.reconnectTimeout.has_value();
    const QUuid session = sessionId;

    // The message, type and options are copied because the builder and the buttons can outlive
    // this call's references. The context is held by reference and must outlive the dialog.
    auto builder = [=, &context](const DialogScope &) -> QWidget * {
        QList<QWidget *> buttons;
        DialogButtonOptions outline;
        outline.isOutline = true;
        if (!link.isEmpty()) {
            QPushButton *jump = dialogButton(context, QStringLiteral("JumpLink"), [manager, link] {
                if (manager)
                    openHttpUrl(*manager, link);
            });
            jump->setObjectName(QStringLiteral("JumpLink"));
            buttons.append(jump);
        }
        if (hasReconnect) {
            // The button starts with an empty handler because the real one needs a pointer to the
            // button itself, to disable it on the first press.
            auto *button = new CountDownButton(context, QStringLiteral("Reconnect"), {},
                                               *options.reconnectTimeout);
            QPointer<CountDownButton> guard(button);
            const ReconnectFn reconnect = options.reconnect;
            // Enabled until pressed once.
            button->setOnPressed([guard, manager, reconnect, session] {
                if (guard)
                    guard->setOnPressed({});
                if (manager)
                    reconnect(*manager, session, false);
            });
            button->setObjectName(QStringLiteral("Reconnect"));
            buttons.append(button);
        }
        // Close runs the same callback as Cancel and leaves the connection alone; a type
        // containing "hasclose" can show both.
        if (msgBoxHasClose(type)) {
            QPushButton *close = dialogButton(context, QStringLiteral("Close"), cancel);
            close->setObjectName(QStringLiteral("Close"));
            buttons.append(close);
        }
        if (hasCancel) {
            QPushButton *button = dialogButton(context, QStringLiteral("Cancel"), cancel, outline);
            button->setObjectName(QStringLiteral("Cancel"));
            buttons.append(button);
        }
        if (hasOk) {
            QPushButton *ok = dialogButton(context, QStringLiteral("OK"), submit);
            ok->setObjectName(QStringLiteral("OK"));
            buttons.append(ok);
        }
        // The actions stand in the order they were appended: JumpLink, Reconnect, Close, Cancel,
        // OK, each one present only if its condition held.
        CustomAlertDialog::Fields fields;
        fields.content = msgboxContent(*manager, type, title, text);
        fields.actions = buttons;
        // The keyboard follows the buttons: Enter submits only when there is an OK, and Escape
        // cancels only when there is a Cancel. A box with neither is left to its other buttons or
        // to a dismissal by code.
        if (hasOk)
            fields.onSubmit = submit;
        if (hasCancel)
            fields.onCancel = cancel;
        auto *frame = new CustomAlertDialog(std::move(fields));
        frame->setObjectName(QStringLiteral("msgBox"));
        return frame;
    };
    startTask(dialogManager.show(builder, msgBoxTag(sessionId, type, title, text, link)),
              QStringLiteral("dialog: "));
}

QCoro::Task<QVariant>
msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, QWidget *content,
             std::function<QList<QWidget *>(std::function<void()> close)> buttons)
{
    // The caller hands over content for good: it is deleted here when there is no overlay to show
    // it in, and otherwise goes to the frame.
    if (!dialogManager.overlay())
        delete content;
    WindowContext &context = dialogManager.context();
    // The builder captures one existing widget instead of making a new one, so it can serve a
    // single frame.
    return dialogManager.show([&context, title, content, buttons](const DialogScope &scope) {
        // Closing goes through this dialog's scope and yields an empty result, whereas msgBox's
        // callbacks dismiss every dialog of the manager.
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        CustomAlertDialog::Fields fields;
        QLabel *titleLabel = selectableLabel(translate(context, title), TextRole::messageTitle);
        // selectableLabel turns mouse selection on, which this title does not want.
        titleLabel->setTextInteractionFlags(Qt::NoTextInteraction);
        fields.title = titleLabel;
        fields.content = content;
        if (buttons)
            fields.actions = buttons(close);
        // Escape closes the dialog even when the caller supplied no buttons.
        fields.onCancel = close;
        return static_cast<QWidget *>(new CustomAlertDialog(std::move(fields)));
    });
}

} // namespace kv
