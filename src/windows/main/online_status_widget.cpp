/*
 * Turns the core's connection status into a coloured dot, a text and a link that starts the
 * service. A one-second timer starts updateStatus(), which writes the reply into the window's
 * StateGlobal and paints nothing itself. The line redraws because its notifiers on svcStatus and
 * on the shared service-stopped flag run rebuild(). Code elsewhere that changes either property
 * therefore updates the line too, without a poll.
 */
#include "windows/main/online_status_widget.h"

#include "generated_bridge.h"
#include "models/window/json_strict.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_utils.h"
#include "utils/core_reads.h"
#include "utils/event_loop.h"
#include "utils/start_task.h"
#include "views/controls/text_format.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>

namespace kv {

// A stopped service and a connecting one share the same orange, so only the text tells them apart.
// notReady leaves the switch for the final return, which also catches a number that matches no
// enumerator.
OnlineStatus onlineStatusFor(bool serviceStopped, SvcStatus status)
{
    if (serviceStopped)
        return {0xFFF5853B, QStringLiteral("Service is not running")};
    switch (status) {
    case SvcStatus::connecting:
        return {0xFFF5853B, QStringLiteral("connecting_status")};
    case SvcStatus::ready:
        return {0xFF32BEA6, QStringLiteral("Ready")};
    case SvcStatus::notReady:
        break;
    }
    return {0xFFE04F5F, QStringLiteral("not_ready_status")};
}

bool applyConnectStatus(StateGlobal &state, const QString &reply)
{
    QJsonObject object;
    qint64 statusNum = 0;
    try {
        object = json::parseObject(reply);
        // Read before the state is touched: if this throws, the old status and the old count both
        // stand.
        statusNum = json::requireInt(object, u"status_num");
    } catch (const json::DecodeError &) {
        return false;
    }
    // Clamped before the narrowing to int, since a 64-bit number could otherwise wrap into a valid
    // status: 4294967297 would become 1, but is held at INT_MAX instead.
    state.svcStatus = svcStatusFromNumber(int(std::clamp<qint64>(statusNum, INT_MIN, INT_MAX)));
    try {
        state.videoConnCount = int(json::requireInt(object, u"video_conn_count"));
    } catch (const json::DecodeError &) {
        // No count in this reply: the last one stands.
    }
    return true;
}

// Whichever caller comes first registers the flag, with false; later callers get the same
// property, so a change made by one reaches the notifiers of the others. The registered object is
// itself a shared_ptr, hence the doubled pointer type.
std::shared_ptr<QProperty<bool>> serviceStoppedFlag(WindowContext &context)
{
    const QString tag = QLatin1String(kStopServiceTag);
    SharedRegistry &registry = context.registry();
    if (!registry.isRegistered<std::shared_ptr<QProperty<bool>>>(tag))
        registry.put(std::make_shared<std::shared_ptr<QProperty<bool>>>(
                         std::make_shared<QProperty<bool>>(false)),
                     tag);
    return registry.get<std::shared_ptr<QProperty<bool>>>(tag);
}

OnlineStatusWidget::OnlineStatusWidget(WindowContext &context, bool incomingOnly,
                                       std::function<void()> onTextBuilt, QWidget *parent)
    : QWidget(parent), m_context(context), m_onTextBuilt(std::move(onTextBuilt)),
      m_stopped(serviceStoppedFlag(context)), m_dot(new QWidget(this)), m_text(new QLabel(this)),
      m_link(new QLabel(this))
{
    setObjectName(QStringLiteral("onlineStatus"));
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_dot->setFixedSize(8, 8);
    m_text->setObjectName(QStringLiteral("statusText"));
    m_link->setObjectName(QStringLiteral("startServiceLink"));
    QFont font = m_text->font();
    font.setPixelSize(14);
    m_text->setFont(font);
    m_link->setFont(font);
    // The translation is escaped before it enters the markup, so a "<" or "&" in it shows as plain
    // text. The href is there to make linkActivated fire; its value is not read.
    setOwnRichText(m_link,
                   QStringLiteral("<a href=\"start\" style=\"text-decoration: underline\">%1</a>")
                       .arg(escapedText(translate(context, QStringLiteral("Start service")))));
    m_link->setCursor(Qt::PointingHandCursor);
    connect(m_link, &QLabel::linkActivated, this, [this] { startServiceClicked(); });

    // The normal layout is one row of fixed height with the link beside the text. With
    // incomingOnly the text wraps at a fixed width and the link moves to a row below it.
    if (!incomingOnly) {
        setFixedHeight(42);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_dot);
        row->addSpacing(14);
        row->addWidget(m_text);
        row->addSpacing(14);
        row->addWidget(m_link);
        row->addStretch(1);
    } else {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 8, 0);
        column->setSpacing(0);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(14, 0, 0, 0);
        row->setSpacing(14);
        row->addWidget(m_dot);
        m_text->setFixedWidth(226);
        m_text->setWordWrap(true);
        row->addWidget(m_text);
        row->addStretch(1);
        column->addLayout(row);
        auto *linkRow = new QHBoxLayout;
        linkRow->setContentsMargins(22, 2, 0, 0);
        linkRow->addWidget(m_link);
        linkRow->addStretch(1);
        column->addLayout(linkRow);
    }
    // The notifiers are members, so they unsubscribe when the widget is destroyed and their
    // captured pointer does not outlive it. addNotifier does not run its function at once, which
    // is why rebuild() is called by hand for the first display.
    m_stoppedNotifier = m_stopped->addNotifier([this] { rebuild(); });
    m_statusNotifier = context.stateGlobal().svcStatus.addNotifier([this] { rebuild(); });
    rebuild();
    // The timer is the line's child: it ends with the line.
    if (context.hasBind())
        m_timer = periodicImmediate(
            std::chrono::seconds(1),
            [self = QPointer(this)]() -> QCoro::Task<> {
                // The tick starts the poll and returns without awaiting its reply.
                if (self)
                    startTask(self->updateStatus(),
                              QStringLiteral("Failed to read the connection status: "));
                co_return;
            },
            this);
}

QCoro::Task<> OnlineStatusWidget::updateStatus()
{
    // The widget may be destroyed while the reply is awaited. What is needed afterwards is held in
    // locals, and self is tested on both paths before the state is written.
    QPointer self(this);
    WindowContext &context = m_context;
    QString reply;
    try {
        reply = co_await context.bind().mainGetConnectStatus();
    } catch (const std::exception &error) {
        // Not known is not ready: the line says so until a poll answers.
        if (self) {
            detail::logFailedRead(context, QStringLiteral("mainGetConnectStatus"),
                                  QString::fromUtf8(error.what()));
            // Setting the property is enough to redraw the line, through the notifier. A stopped
            // service still keeps its own text.
            context.stateGlobal().svcStatus = SvcStatus::notReady;
        }
        co_return; // the next poll asks again
    }
    if (!self)
        co_return;
    applyConnectStatus(context.stateGlobal(), reply);
}

void OnlineStatusWidget::rebuild()
{
    const OnlineStatus status = onlineStatusFor(*m_stopped, m_context.stateGlobal().svcStatus);
    // name() gives the colour without its alpha, so 0xFF32BEA6 becomes "#32bea6". The radius of 4
    // is half the dot's fixed size of 8, which makes it round.
    m_dot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 4px;").arg(QColor(status.dot).name()));
    // Runs before the label gets its new text.
    if (m_onTextBuilt)
        m_onTextBuilt();
    m_text->setText(translate(m_context, status.textKey));
    m_link->setVisible(m_stopped->value());
}

void OnlineStatusWidget::startServiceClicked()
{
    // Nothing on the line changes here; the link disappears once the stopped flag turns false.
    startTask(startService(m_context, true), QStringLiteral("Failed to start the service: "));
}

} // namespace kv
