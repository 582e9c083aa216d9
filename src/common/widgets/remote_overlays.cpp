/*
 * Implements the layer that can block the pointer over a session page, and the box that paints the
 * session's quality figures. The layer watches a shared state object: a change of its blocked flag
 * shows or hides the layer, and a press on the layer calls back into the state, which clears the
 * flag and so hides the layer again. The quality box works the same way from its model's change
 * signal, rebuilding its texts at each paint instead of keeping a copy.
 */
#include "common/widgets/remote_overlays.h"

#include "models/model.h"
#include "models/session_status_models.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

namespace kv {

void BlockableOverlayState::applyFfi(const std::shared_ptr<BlockableOverlayState> &state,
                                     FFI &ffi)
{
    ffi.dialogManager().setOverlayState(state);
    // The callback is stored inside the state itself, so capturing the shared pointer would form a
    // cycle and the state would never be freed.
    std::weak_ptr<BlockableOverlayState> weak = state;
    state->onMiddleBlocked = [weak] {
        if (auto self = weak.lock())
            self->setMiddleBlocked(false);
    };
}

BlockableOverlayLayer::BlockableOverlayLayer(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("blockableOverlayLayer"));
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
}

void BlockableOverlayLayer::follow(std::shared_ptr<BlockableOverlayState> state)
{
    m_state = std::move(state);
    // Assigning a new notifier drops the subscription to the previous state. A notifier reports
    // later changes only, so the sync below picks up the flag's present value.
    m_notifier = m_state ? m_state->middleBlocked.addNotifier([this] { sync(); })
                         : QPropertyNotifier();
    sync();
}

void BlockableOverlayLayer::sync()
{
    const bool blocked = m_state && m_state->middleBlocked.value();
    setVisible(blocked);
    if (blocked)
        raise();
}

bool BlockableOverlayLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // False lets the parent go on to handle its own resize event.
    return false;
}

void BlockableOverlayLayer::mousePressEvent(QMouseEvent *event)
{
    // An accepted press stops here; an ignored one would travel on to the parent page.
    event->accept();
    if (m_state && m_state->onMiddleBlocked)
        m_state->onMiddleBlocked();
}

// ---------------------------------------------------------------------------------------

QualityMonitor::QualityMonitor(QualityMonitorModel &model, QWidget *parent)
    : QWidget(parent), m_model(&model)
{
    setObjectName(QStringLiteral("qualityMonitor"));
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&model, &QualityMonitorModel::changed, this, &QualityMonitor::refresh);
    refresh();
}

QList<std::pair<QString, QString>> QualityMonitor::rows() const
{
    if (!m_model)
        return {};
    const QualityMonitorData &data = m_model->data();
    const auto text = [](const std::optional<QString> &value) {
        return value ? *value : QStringLiteral("-");
    };
    QString delay = QStringLiteral("-");
    if (data.delay) {
        // No frames: the delay means nothing, it shows as 0.
        QString fps = data.fps.value_or(QString());
        // Several rates may stand in one text, separated by spaces. "0 0" becomes empty, so the
        // delay shows as 0, while "30 0" leaves "3" and keeps the measured delay. A missing rate
        // counts as no frames.
        fps.remove(u' ').remove(u'0');
        delay = fps.trimmed().isEmpty() ? QStringLiteral("0") : *data.delay;
    }
    return {{QStringLiteral("Speed"), text(data.speed)},
            {QStringLiteral("FPS"), text(data.fps)},
            {QStringLiteral("Delay"), delay + QStringLiteral("ms")},
            {QStringLiteral("Target Bitrate"), text(data.targetBitrate) + QStringLiteral("kb")},
            {QStringLiteral("Codec"), text(data.codecFormat)},
            {QStringLiteral("Chroma"), text(data.chroma)}};
}

QSize QualityMonitor::sizeHint() const
{
    if (!m_model || !m_model->show())
        return {0, 0};
    // Six rows of 18 and two paddings of 8 give a height of 124; a seventh entry in rows() needs
    // the 6 changed too.
    return {kMaxWidth, 2 * kPadding + 6 * kRowHeight};
}

void QualityMonitor::refresh()
{
    const bool shown = m_model && m_model->show();
    setVisible(shown);
    if (shown) {
        resize(sizeHint());
        update();
    }
    updateGeometry();
}

void QualityMonitor::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(0x96212121));
    const int inner = width() - 2 * kPadding;
    // Label and value share the width 8 to 8 with one part as the gap. At width 200 the inner
    // width is 184 and a part is 10: labels take 80 pixels, values start at 98 and get the
    // remaining 94, rounding included.
    const int part = inner / 17;
    const int labelWidth = part * 8;
    const int valueLeft = kPadding + part * 9;
    const int valueWidth = inner - part * 9;
    QFont font = painter.font();
    int y = kPadding;
    for (const auto &[label, value] : rows()) {
        // Each text is one line that shrinks to fit, down to 12 pixels... then elides.
        auto draw = [&](const QString &text, const QRect &box, Qt::Alignment align,
                        const QColor &color) {
            QFont f = font;
            f.setPixelSize(14);
            while (f.pixelSize() > 12 && QFontMetrics(f).horizontalAdvance(text) > box.width())
                f.setPixelSize(f.pixelSize() - 1);
            painter.setFont(f);
            painter.setPen(color);
            painter.drawText(box, align | Qt::AlignVCenter,
                             QFontMetrics(f).elidedText(text, Qt::ElideRight, box.width()));
        };
        draw(label, QRect(kPadding, y, labelWidth, kRowHeight), Qt::AlignRight,
             QColor::fromRgb(0xD2D2D2));
        draw(value, QRect(valueLeft, y, valueWidth, kRowHeight), Qt::AlignLeft,
             label == u"Delay" ? QColor::fromRgb(0x4CAF50) : QColor(Qt::white));
        y += kRowHeight;
    }
}

} // namespace kv
