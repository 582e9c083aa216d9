/*
 * Lays out and paints the cards of the peer panel and starts connections from them.
 * peerCardGeometry() turns a card's rectangle into the places of its parts, and
 * PeerCardPainter::paint() fills them with the peer's data according to the PeerCardLook. Pixmaps
 * used on many cards are cached in the painter; the sort order, texts and options that cards share
 * are cached in one PeerPanelState per window registry. A connection goes through
 * connectInPeerTab(), which first settles the alias and then takes its password options from
 * peerConnectOptions().
 */
#include "windows/main/peers/peer_card.h"

#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/outside_text.h"
#include "views/controls/small_views.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace kv {

const QStringList &peerSortTypes()
{
    static const QStringList types = {QStringLiteral("Remote ID"), QStringLiteral("Remote Host"),
                                      QStringLiteral("Username"), QStringLiteral("Status")};
    return types;
}

PeerPanelState::PeerPanelState(WindowContext &context) : m_context(context) {}

// The stored option is read on the first call only. After that the property is the source, so a
// value set through the returned reference is not overwritten by a later read. Without a bind the
// first call counts as the read too.
QProperty<QString> &PeerPanelState::sort()
{
    if (!m_sortRead) {
        m_sortRead = true;
        if (m_context.hasBind())
            m_sort = localQueltOption(m_context, QStringLiteral("peer-sorting"));
    }
    return m_sort;
}

// The optional is empty until the first call, which tells "not asked yet" from a stored false.
// Only the exact answer "Y" hides the name.
bool PeerPanelState::hideUsernameOnCard()
{
    if (!m_hideUsername) {
        m_hideUsername = m_context.hasBind() &&
                         buildinOption(m_context, QStringLiteral("hide-username-on-card")) == u"Y";
    }
    return *m_hideUsername;
}

// Each key is translated once and then served from the cache, since cards ask for the same few
// texts again and again. Without a bind the key itself is cached and returned.
const QString &PeerPanelState::text(const QString &key)
{
    auto it = m_texts.find(key);
    if (it == m_texts.end())
        it = m_texts.insert(key, m_context.hasBind() ? translate(m_context, key) : key);
    return *it;
}

// The first caller creates the state and later callers find it, so everything using this context's
// registry shares the same sort property and caches.
PeerPanelState &peerPanelState(WindowContext &context)
{
    if (PeerPanelState *state = context.registry().find<PeerPanelState>())
        return *state;
    return context.registry().put(std::make_shared<PeerPanelState>(context), {}, true);
}

QColor onlineDotColor(bool online)
{
    return online ? QColor::fromRgba(0xFF4CAF50) : QColor::fromRgba(0xFFF5853B);
}

QColor peerColor(const Peer &peer)
{
    // Only the id and the platform go in, so a new alias, host name or tag leaves the card's
    // colour as it was.
    return str2color(peer.id + peer.platform, 127);
}

QString peerAliasLine(const Peer &peer)
{
    return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
}

QString peerUserHostLine(const Peer &peer, bool hideUsername)
{
    if (hideUsername)
        return peer.hostname;
    // The "@" appears only between two present parts: "user" and "host" give "user@host", while
    // one of them alone is shown without it. With both empty the line is empty.
    const bool both = !peer.username.isEmpty() && !peer.hostname.isEmpty();
    return peer.username + (both ? QStringLiteral("@") : QString()) + peer.hostname;
}

QString peerTagsTooltip(const QString &translatedTags, const Peer &peer)
{
    if (peer.tags.isEmpty())
        return {};
    return translatedTags + QStringLiteral(": ") + peer.tags.join(QStringLiteral(", "));
}

// Dots are laid out leftwards from topRight, each centre r + 1 further left than the one before,
// so neighbours overlap. With r = 4, a right edge at 200 and three colours, the centres are at
// 195, 190 and 185. The result is the number of dots drawn.
int paintTagDots(QPainter &painter, QPointF topRight, qreal r, const QList<QColor> &colors)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    qreal x = topRight.x();
    const qreal cy = topRight.y() + r;
    // From the right: the last tag first, the first tag (a full circle) last and leftmost.
    for (qsizetype i = colors.size() - 1; i >= 0; --i) {
        x -= r + 1;
        const QPointF c(x, cy);
        QPainterPath path;
        if (i == 0) {
            path.addEllipse(c, r, r);
        } else {
            // Its own circle's right-hand part, less the right cap of a circle r to its left.
            const QRectF own(c.x() - r, c.y() - r, 2 * r, 2 * r);
            // Two circles of radius r with centres r apart cross at 120 degrees on the right one
            // and at 60 degrees on the left one. The first arc therefore outlines the dot to the
            // right of that crossing line, and the second the left circle's cap beyond the same
            // line. The cap lies wholly inside the first shape, so the odd-even rule cuts it out
            // and a crescent remains.
            path.arcMoveTo(own, 120);
            path.arcTo(own, 120, -240);
            path.closeSubpath();
            const QRectF left = own.translated(-r, 0);
            path.arcMoveTo(left, 60);
            path.arcTo(left, 60, -120);
            path.closeSubpath();
            path.setFillRule(Qt::OddEvenFill);
        }
        painter.setBrush(colors[i]);
        painter.drawPath(path);
    }
    painter.restore();
    return int(colors.size());
}

QList<QColor> peerTagColors(WindowContext &context, const Peer &peer)
{
    QList<QColor> colors;
    if (peer.tags.isEmpty())
        return colors;
    // The address-book model is asked only when the peer has tags. Colours are looked up in the
    // current address book and keep the order of the tags, on which paintTagDots() relies to put
    // the first one leftmost.
    AbModel &ab = context.globalFfi().abModel();
    for (const QString &tag : frontN(peer.tags))
        colors.append(QColor::fromRgba(QRgb(ab.getCurrentAbTagColor(tag))));
    return colors;
}

QSize peerCardSize(PeerUiType type, int listWidth)
{
    switch (type) {
    case PeerUiType::grid:
        return {220, 140};
    case PeerUiType::tile:
        return {220, 42};
    case PeerUiType::list:
        break;
    }
    // Only list rows follow the panel's width, and never below 120: a list width of 80 still gives
    // a row of 120.
    return {qMax(listWidth, 120), 45};
}

PeerCardGeometry peerCardGeometry(PeerUiType type, const QRect &card)
{
    PeerCardGeometry g;
    g.card = card;
    const int x = card.x(), y = card.y(), w = card.width(), h = card.height();
    // The grid card is a colour block above an info bar. For a 220 by 140 card at the origin the
    // block is 104 high, the icon starts at (80, 10), and the bar holds the dot, the alias and the
    // action button from left to right.
    if (type == PeerUiType::grid) {
        constexpr int bar = 36;
        g.cornerRadius = 16;
        g.colorBlock = QRect(x, y, w, h - bar);
        g.infoBlock = QRect(x, y + h - bar, w, bar);
        g.icon = QRect(x + (w - 60) / 2, y + 10, 60, 60);
        g.subtitle = QRect(x + 8, y + 72, w - 16, 16);
        g.note = QRect(x + 8, y + 88, w - 16, 14);
        // QRect::center() rounds down for an even height; adding 1 gives the true middle. For a
        // bar from 104 with height 36 it returns 121, and mid becomes 122.
        const int mid = g.infoBlock.center().y() + 1;
        g.action = QRect(x + w - 12 - 28, mid - 14, 28, 28);
        g.dotCenter = QPointF(x + 12 + 3, mid);
        // The alias starts at x + 26, after the dot and its gap, and ends 4 pixels before the
        // action button: from 26 to 176 on a card 220 wide, a width of 150.
        g.alias = QRect(x + 12 + 6 + 8, mid - 10, g.action.left() - 4 - (x + 26), 20);
        g.keyIcon = QPointF(x + 12, y + 4);
        g.keySize = 12;
        g.tagsTopRight = QPointF(x + w - 12, y + 4);
        g.tagRadius = 4;
        return g;
    }
    // Tile and list share this layout: a colour strip of 42 at the left, then two text lines, then
    // the action button. On a 220 by 42 tile at the origin the text runs from 52 to 184 and the
    // button starts at 188.
    g.cornerRadius = 5;
    g.colorBlock = QRect(x, y, 42, h);
    g.infoBlock = QRect(x + 42, y, w - 42, h);
    g.icon = QRect(x + 6, y + (h - 30) / 2, 30, 30);
    g.keyIcon = QPointF(x + 1, y + 1);
    g.keySize = 6;
    g.action = QRect(x + w - 28 - 4, y + (h - 28) / 2, 28, 28);
    const int left = x + 42 + 10;
    const int right = g.action.left() - 4;
    // The sum of 15 is the middle of the alias line, which starts at y + 5 and is 20 high.
    g.dotCenter = QPointF(left + 3, y + 3 + 2 + 10);
    g.alias = QRect(left + 6 + 8, y + 5, right - (left + 14), 20);
    g.subtitle = QRect(left, y + 25, right - left, 15);
    // Both texts share one row here; paint() moves the note to the right of the subtitle once its
    // drawn width is known.
    g.note = g.subtitle;
    g.tagsTopRight = QPointF(x + w - 10, y + 2);
    g.tagRadius = 3;
    return g;
}

namespace {

QColor withAlpha(QColor color, double alpha)
{
    // Multiplies the existing alpha instead of replacing it, so a colour that is already
    // translucent becomes fainter still: 0.5 with a factor of 0.6 gives 0.3.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

// A rectangle with the chosen corners rounded (clockwise from the top left).
QPainterPath partlyRounded(const QRectF &r, qreal radius, bool topLeft, bool topRight,
                           bool bottomRight, bool bottomLeft)
{
    const qreal d = 2 * radius;
    QPainterPath path;
    // The outline runs clockwise. Qt's positive angles go counterclockwise, so each corner arc
    // sweeps -90 degrees and begins exactly where the line before it ended. A square corner is
    // just a line to its point, and closeSubpath() supplies the left edge when the top left is
    // square.
    path.moveTo(r.left() + (topLeft ? radius : 0), r.top());
    if (topRight) {
        path.lineTo(r.right() - radius, r.top());
        path.arcTo(QRectF(r.right() - d, r.top(), d, d), 90, -90);
    } else {
        path.lineTo(r.topRight());
    }
    if (bottomRight) {
        path.lineTo(r.right(), r.bottom() - radius);
        path.arcTo(QRectF(r.right() - d, r.bottom() - d, d, d), 0, -90);
    } else {
        path.lineTo(r.bottomRight());
    }
    if (bottomLeft) {
        path.lineTo(r.left() + radius, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - d, d, d), 270, -90);
    } else {
        path.lineTo(r.bottomLeft());
    }
    if (topLeft) {
        path.lineTo(r.left(), r.top() + radius);
        path.arcTo(QRectF(r.left(), r.top(), d, d), 180, -90);
    }
    path.closeSubpath();
    return path;
}

void drawKey(QPainter &p, QPointF at, int size)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The line thins with the key but not below 1 pixel: size 12 gives 1.5, while size 6 would
    // give 0.75 and is raised to 1.
    QPen pen(Qt::white, qMax(1.0, size / 8.0));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal s = size;
    const QPointF ring(at.x() + s * 0.3, at.y() + s * 0.5);
    p.drawEllipse(ring, s * 0.22, s * 0.22);
    p.drawLine(QPointF(ring.x() + s * 0.22, ring.y()), QPointF(at.x() + s * 0.95, ring.y()));
    p.drawLine(QPointF(at.x() + s * 0.8, ring.y()), QPointF(at.x() + s * 0.8, ring.y() + s * 0.2));
    p.restore();
}

void drawMoreButton(QPainter &p, const QRect &rect, bool hovered, const ThemeData &theme)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hovered ? theme.pageBackground : theme.background);
    p.drawEllipse(rect);
    p.setBrush(hovered ? theme.text : withAlpha(theme.text, 0.5));
    const QPointF c = QRectF(rect).center();
    for (int i = -1; i <= 1; ++i)
        p.drawEllipse(QPointF(c.x(), c.y() + i * 5), 1.7, 1.7);
    p.restore();
}

void drawCheckBox(QPainter &p, const QRect &action, bool selected, bool frame,
                  const ThemeData &theme)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(kAccentColor);
    // The 16-pixel box is centred in the action area. The frame adds 3 pixels on each side, 22 in
    // all, and so still fits into the 28-pixel area.
    const QRectF box(QRectF(action).center() - QPointF(8, 8), QSizeF(16, 16));
    if (frame) {
        p.setPen(QPen(accent, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(-3, -3, 3, 3));
    }
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(box, 3, 3);
        QPen tick(Qt::white, 2);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p.setPen(tick);
        const QPointF o = box.topLeft();
        const QPointF points[] = {o + QPointF(3.5, 8.5), o + QPointF(6.5, 11.5),
                                  o + QPointF(12.5, 4.5)};
        p.drawPolyline(points, 3);
    } else {
        p.setPen(QPen(withAlpha(theme.text, 0.6), 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the pen's width of 1.5, so that the outline stays within the same 16
        // pixels that the selected box fills.
        p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 3, 3);
    }
    p.restore();
}

} // namespace

const QPixmap &PeerCardPainter::moreButton(QSize size, bool hovered, const ThemeData &theme,
                                           qreal ratio)
{
    // Every card shows the same button: drawn once per look, then copied.
    Stamp &stamp = m_more[hovered ? 1 : 0];
    const QRgb circle = (hovered ? theme.pageBackground : theme.background).rgba();
    const QRgb dots = theme.text.rgba();
    // All that shapes the picture is compared, so a new theme, size or screen ratio redraws the
    // stamp. The hovered and the normal look have separate slots, so moving the mouse over cards
    // does not make them replace each other.
    if (stamp.pixmap.isNull() || stamp.size != size || stamp.ratio != ratio ||
        stamp.colors != std::pair(circle, dots)) {
        stamp.size = size;
        stamp.ratio = ratio;
        stamp.colors = {circle, dots};
        // The pixmap is allocated in device pixels, but the ratio set on it lets the drawing code
        // work in logical ones: a 28-pixel button at a ratio of 1.5 gets 42 pixels. It must be
        // filled before painting, because a new pixmap's content is undefined.
        stamp.pixmap = QPixmap(size * ratio);
        stamp.pixmap.setDevicePixelRatio(ratio);
        stamp.pixmap.fill(Qt::transparent);
        QPainter painter(&stamp.pixmap);
        drawMoreButton(painter, QRect(QPoint(), size), hovered, theme);
    }
    return stamp.pixmap;
}

const QPixmap &PeerCardPainter::platformIcon(const QString &platform, int size, qreal ratio)
{
    // Looked up per card painted, by the asset (a few of them, whatever the peers' texts),
    // the size and the ratio.
    const QString name = platformAssetName(platform);
    IconKey key{name, size, ratio};
    auto it = m_icons.find(key);
    if (it == m_icons.end()) {
        // A platform without an asset name is cached as a null pixmap, which paint() skips. The
        // ratio is part of the key, so screens of different density each get their own rendering.
        it = m_icons.insert(std::move(key),
                            name.isEmpty()
                                ? QPixmap()
                                : loadAssetPixmap(QStringLiteral(":/assets/%1.svg").arg(name),
                                                  QSize(size, size), std::nullopt, ratio));
    }
    return *it;
}

void PeerCardPainter::paint(QPainter &p, const QRect &card, const Peer &peer,
                            const PeerCardLook &look, const ThemeData &theme)
{
    const PeerCardGeometry g = peerCardGeometry(look.type, card);
    const bool grid = look.type == PeerUiType::grid;
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The body: the peer's colour and the background part, with rounded outer corners; each
    // part filled as its own shape, which costs less than a clip per card.
    const qreal radius = grid ? 14 : 5;
    // Only the card's outer corners are rounded, while the edge between the two parts stays
    // straight. In the grid the colour block takes the two top corners and the info part the two
    // bottom ones; in tile and list they take the left and the right pair.
    p.fillPath(partlyRounded(g.colorBlock, radius, true, grid, false, !grid), peerColor(peer));
    p.fillPath(partlyRounded(g.infoBlock, radius, false, !grid, true, grid), theme.background);

    const QPixmap &icon = platformIcon(peer.platform, g.icon.width(), ratio);
    if (!icon.isNull())
        p.drawPixmap(g.icon, icon);
    if (look.showKey)
        drawKey(p, g.keyIcon, g.keySize);

    // The alias line with its online dot.
    p.setPen(Qt::NoPen);
    p.setBrush(onlineDotColor(peer.online));
    p.drawEllipse(g.dotCenter, 3, 3);
    QFont aliasFont = p.font();
    aliasFont.setPixelSize(textRolePixelSize(TextRole::titleSmall));
    p.setFont(aliasFont);
    p.setPen(theme.text);
    const QFontMetrics aliasMetrics(aliasFont);
    p.drawText(g.alias, Qt::AlignLeft | Qt::AlignVCenter,
               elidedPrefix(aliasMetrics, peerAliasLine(peer), Qt::ElideRight, g.alias.width()));

    const QString subtitle = peerUserHostLine(peer, look.hideUsername);
    QFont small = aliasFont;
    if (grid) {
        small.setPixelSize(textRolePixelSize(TextRole::bodySmall));
        p.setFont(small);
        const QFontMetrics m(small);
        // White on the peer's colour, darkened where the colour is too light to read it.
        const QColor under = blendOver(peerColor(peer), theme.pageBackground);
        p.setPen(ensureContrast(blendOver(withAlpha(Qt::white, 0.7), under), under, 4.5));
        p.drawText(g.subtitle, Qt::AlignHCenter | Qt::AlignVCenter,
                   elidedPrefix(m, subtitle, Qt::ElideRight, g.subtitle.width()));
        if (look.showNote) {
            small.setPixelSize(textRolePixelSize(TextRole::caption));
            p.setFont(small);
            const QFontMetrics nm(small);
            p.setPen(ensureContrast(blendOver(withAlpha(Qt::white, 0.38), under), under, 4.5));
            p.drawText(g.note, Qt::AlignHCenter | Qt::AlignVCenter,
                       elidedPrefix(nm, peer.note, Qt::ElideRight, g.note.width()));
        }
    } else {
        small.setPixelSize(textRolePixelSize(TextRole::caption));
        p.setFont(small);
        const QFontMetrics m(small);
        // The text's faded tone, as dark (light) as the small size needs on the card.
        p.setPen(ensureContrast(blendOver(withAlpha(theme.text, 0.6), theme.background),
                                theme.background, 4.5));
        QRect row = g.subtitle;
        const QString shown = elidedPrefix(m, subtitle, Qt::ElideRight, row.width());
        p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter, shown);
        if (look.showNote) {
            const int gap = look.type == PeerUiType::list ? 32 : 4;
            // setLeft() keeps the right edge, so the note gets what the subtitle leaves over. On a
            // tile whose row starts at 52 and is 132 wide, a subtitle of 60 pixels plus the gap of
            // 4 moves the start to 116 and leaves 68. A subtitle that fills the row leaves nothing
            // and the note is not drawn; an empty one adds no gap.
            row.setLeft(row.left() + m.horizontalAdvance(shown) + (shown.isEmpty() ? 0 : gap));
            if (row.width() > 0)
                p.drawText(row, Qt::AlignLeft | Qt::AlignVCenter,
                           elidedPrefix(m, peer.note, Qt::ElideRight, row.width()));
        }
    }

    // The check box and the menu button use the same place, so a card shows one or the other.
    if (look.multiSelection)
        drawCheckBox(p, g.action, look.selected, look.shiftFrame, theme);
    else
        p.drawPixmap(g.action.topLeft(),
                     moreButton(g.action.size(), look.actionHovered, theme, ratio));

    if (!look.tagColors.isEmpty())
        paintTagDots(p, g.tagsTopRight, g.tagRadius, look.tagColors);

    // Drawn last so that it lies above the card's other parts. The inset of 1 is half the pen's
    // width and keeps the border inside the card.
    if (look.hovered) {
        p.setPen(QPen(theme.primary, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), g.cornerRadius, g.cornerRadius);
    }
    p.restore();
}

// A password is supplied only for a peer opened from the address-book tab while the current book
// is not a personal one. The peer's own password goes before the book's default, and either is
// marked as shared. In the other cases the options keep their defaults.
ConnectOptions peerConnectOptions(WindowContext &context, const Peer &peer, PeerTabIndex tab)
{
    ConnectOptions options;
    if (tab != PeerTabIndex::ab)
        return options;
    AbModel &ab = context.globalFfi().abModel();
    if (ab.current().isPersonal())
        return options;
    if (!peer.password.isEmpty()) {
        options.password = peer.password;
        options.isSharedPassword = true;
    } else if (const std::optional<QString> shared = ab.getdefaultSharedPassword()) {
        options.password = *shared;
        options.isSharedPassword = true;
    }
    return options;
}

// The peer is taken by value because the coroutine may be suspended after the caller's own copy
// has gone. The context and the requester are not kept alive; they are only watched.
QCoro::Task<> connectInPeerTab(WindowContext &context, QWidget *requester, Peer peer,
                               PeerTabIndex tab, bool isFileTransfer, bool isViewCamera,
                               bool isTcpTunneling, bool isTerminal)
{
    QPointer<QWidget> guard(requester);
    // The window may close while the core answers: nothing more is done for it then.
    QPointer<WindowContext> alive(&context);
    // An alias known from the address book is handed to the core before connecting, but only if
    // the core has none for this peer, so an alias already stored there is not overwritten. Each
    // wait is followed by a check that the window still exists.
    if (tab == PeerTabIndex::ab && !peer.alias.isEmpty()) {
        const QString key = QStringLiteral("alias");
        const QString stored = co_await context.bind().mainGetPeerOption(peer.id, key);
        if (!alive)
            co_return;
        if (stored.isEmpty()) {
            co_await context.bind().mainSetPeerAlias(peer.id, peer.alias);
            if (!alive)
                co_return;
        }
    }
    // Built after the waits, so the tab's password rules are applied to the address book as it is
    // at this moment. The session kind chosen by the caller is then added on top.
    ConnectOptions options = peerConnectOptions(context, peer, tab);
    options.isFileTransfer = isFileTransfer;
    options.isViewCamera = isViewCamera;
    options.isTcpTunneling = isTcpTunneling;
    options.isTerminal = isTerminal;
    // If the requesting widget has gone in the meantime, null is passed in its place and the call
    // is still made.
    co_await kv::connect(context, guard.data(), peer.id, options);
}

} // namespace kv
