#include "windows/port_forward/port_forward_tab_page.h"

#include "utils/consts.h"
#include "utils/debug_log.h"
#include "windows/port_forward/port_forward_page.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kv {

namespace {

// A forward arrow: a bar with a head, pointing right, filling most of its box.
QPainterPath forwardArrow(const QRectF &box)
{
    const double s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    QPainterPath path;
    path.moveTo(c.x() - s * 0.42, c.y() - s * 0.12);
    path.lineTo(c.x() + s * 0.02, c.y() - s * 0.12);
    path.lineTo(c.x() + s * 0.02, c.y() - s * 0.36);
    path.lineTo(c.x() + s * 0.44, c.y());
    path.lineTo(c.x() + s * 0.02, c.y() + s * 0.36);
    path.lineTo(c.x() + s * 0.02, c.y() + s * 0.12);
    path.lineTo(c.x() - s * 0.42, c.y() + s * 0.12);
    path.closeSubpath();
    return path;
}

void filledArrow(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(forwardArrow(box));
    painter.restore();
}

void outlinedArrow(QPainter &painter, const QRectF &box, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(box.width(), box.height());
    painter.setPen(QPen(color, std::max(1.2, s / 12.0), Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(forwardArrow(box));
    painter.restore();
}

SessionTabKind portForwardKind()
{
    SessionTabKind kind;
    kind.windowType = WindowType::PortForward;
    kind.tabType = DesktopTabType::portForward;
    kind.logTag = QStringLiteral("[Port Forward]");
    kind.newTabMethod = QStringLiteral("new_port_forward");
    kind.confirmClose = false;
    kind.logOwnWindow = false;
    kind.selectedIcon = filledArrow;
    kind.unselectedIcon = outlinedArrow;
    return kind;
}

std::optional<bool> optionalBool(const QJsonObject &params, const char *key)
{
    const QJsonValue v = params.value(QLatin1String(key));
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

} // namespace

PortForwardTabPage::PortForwardTabPage(WindowContext &context, const QJsonObject &params,
                                       QWidget *parent)
    : SessionTabPage(context, portForwardKind(), parent),
      m_isRDP(params.value(QStringLiteral("isRDP")).toBool())
{
    setObjectName(QStringLiteral("portForwardTabPage"));
    start(params);
}

void PortForwardTabPage::addTab(const QJsonObject &params)
{
    const QString peer = peerIdOf(params);
    if (!peer.isEmpty() && !params.value(QStringLiteral("isRDP")).isBool()) {
        debugPrint(kind().logTag + QStringLiteral(" no \"isRDP\" to open a tab for ") + peer);
        return;
    }
    if (!peer.isEmpty() && tabController().widget(peer)) {
        debugPrint(QStringLiteral("port forward ") + peer + QStringLiteral(" exists"));
        return;
    }
    SessionTabPage::addTab(params);
}

QWidget *PortForwardTabPage::makePage(const QJsonObject &params)
{
    PortForwardPageArgs args;
    args.id = peerIdOf(params);
    args.password = params.value(QStringLiteral("password")).toString();
    args.isRDP = params.value(QStringLiteral("isRDP")).toBool();
    args.forceRelay = optionalBool(params, "forceRelay");
    args.isSharedPassword = optionalBool(params, "isSharedPassword");
    const QJsonValue token = params.value(QStringLiteral("connToken"));
    if (token.isString())
        args.connToken = token.toString();
    return new PortForwardPage(context(), std::move(args), &tabController());
}

DesktopPortForwardScreen::DesktopPortForwardScreen(WindowContext &context,
                                                   const QJsonObject &params, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopPortForwardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabPage = new PortForwardTabPage(context, params, this);
    layout->addWidget(m_tabPage);
}

} // namespace kv
