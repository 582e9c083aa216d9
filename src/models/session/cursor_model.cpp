/*
 * Turns a peer's cursor events into shapes ready to paint and a position in remote coordinates,
 * and local pointer points into remote ones. Shapes are stored by cursor id, and the member id,
 * set from outside, picks the one that image, hotx, hoty and cache describe. Peer reports and
 * local moves both write x and y; lastPeerMoveTime and localControlTaken tell whether local input
 * may act. The mapping reads the canvas and the displays' rectangle anew on each call, so no
 * derived copy has to be kept up to date. CursorModel holds its session weakly and checks m_parent
 * before using it.
 */
#include "models/session/cursor_model.h"

#include "models/session/canvas_model.h"
#include "models/session/input_model.h"
#include "models/session/session_parts.h"
#include "models/session/session_state.h"
#include "models/session/shared_state.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/image.h"
#include "utils/start_task.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <stdexcept>

namespace kv {

namespace {

// A field of the event as text; a missing one ends the event's handling.
QString field(const QJsonObject &evt, const char *key)
{
    const QJsonValue value = evt.value(QLatin1String(key));
    // A JSON number is refused like a missing key: the event carries its numbers as text, which
    // decimal() and integer() then parse.
    if (!value.isString())
        throw std::runtime_error(std::string("the cursor event's '") + key + "' is not a text");
    return value.toString();
}

double decimal(const QJsonObject &evt, const char *key)
{
    bool ok = false;
    const double value = field(evt, key).trimmed().toDouble(&ok);
    if (!ok)
        throw std::runtime_error(std::string("the cursor event's '") + key + "' is not a number");
    return value;
}

int integer(const QJsonObject &evt, const char *key)
{
    bool ok = false;
    const int value = field(evt, key).trimmed().toInt(&ok);
    if (!ok)
        throw std::runtime_error(std::string("the cursor event's '") + key + "' is not an integer");
    return value;
}

// The pixels of "colors": a JSON array of integers, each reduced to its low 8 bits.
QByteArray colors(const QJsonObject &evt)
{
    const QJsonDocument doc = QJsonDocument::fromJson(field(evt, "colors").toUtf8());
    if (!doc.isArray())
        throw std::runtime_error("the cursor event's 'colors' is not a JSON array");
    const QJsonArray array = doc.array();
    QByteArray bytes(array.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue v = array.at(i);
        const double d = v.toDouble(std::nan(""));
        // A non-number arrives as NaN and fails. Beyond 2^53 a double no longer holds each integer
        // exactly, so its low bits would mean nothing. Accepted values wrap: 256 becomes 0 and -1
        // becomes 255.
        if (!v.isDouble() || d != std::trunc(d) || std::abs(d) > 9007199254740992.0)
            throw std::runtime_error("the cursor event's 'colors' holds a non-integer");
        bytes[i] = char(qint64(d) & 0xff);
    }
    return bytes;
}

PredefinedCursor makePredefined(const QString &id, const std::function<void(QPainter &)> &draw,
                                QPointF hotspot)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter);
    }
    PredefinedCursor cursor;
    cursor.id = id;
    cursor.image = {image, hotspot.x(), hotspot.y()};
    // A row of 32 pixels takes 128 bytes, a multiple of four, so there is no padding and the 4096
    // bytes lie tightly packed. The QByteArray takes its own copy, as rgba dies with this
    // function.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    cursor.rgba = QByteArray(reinterpret_cast<const char *>(rgba.constBits()), rgba.sizeInBytes());
    return cursor;
}

} // namespace

CursorData PredefinedCursor::cache() const
{
    return CursorData{QString(),
                      id,
                      rgba,
                      image.image.width(),
                      image.image.height(),
                      QPointF(image.hotx, image.hoty)};
}

const PredefinedCursor &preDefaultCursor()
{
    // Drawn at the first call and shared afterwards. Circle and square are both centred on the hot
    // spot: 8.5 + 15 / 2 = 16 and 14 + 4 / 2 = 16.
    static const PredefinedCursor cursor = makePredefined(
        QStringLiteral("-1"),
        [](QPainter &p) {
            const QColor blue(0, 133, 255);
            QColor fill = blue, rim = blue, dot = blue;
            fill.setAlphaF(0.4f);
            rim.setAlphaF(0.6f);
            dot.setAlphaF(0.75f);
            p.setPen(QPen(rim, 1));
            p.setBrush(fill);
            p.drawEllipse(QRectF(8.5, 8.5, 15, 15));
            p.setPen(Qt::NoPen);
            p.setBrush(dot);
            p.drawRect(QRectF(14, 14, 4, 4));
        },
        QPointF(16, 16));
    return cursor;
}

const PredefinedCursor &preForbiddenCursor()
{
    static const PredefinedCursor cursor = makePredefined(
        QStringLiteral("-2"),
        [](QPainter &p) {
            const QColor red(216, 30, 6);
            p.setPen(QPen(red, 3));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(2, 2, 20, 20));
            p.drawLine(QPointF(19, 5), QPointF(5, 19));
            // The arrow pointer, its tip at (14, 11).
            QPainterPath arrow;
            arrow.moveTo(14, 11);
            arrow.lineTo(14, 28);
            arrow.lineTo(18, 24);
            arrow.lineTo(21, 30);
            arrow.lineTo(23, 29);
            arrow.lineTo(20, 23);
            arrow.lineTo(26, 23);
            arrow.closeSubpath();
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            p.drawPath(arrow);
        },
        QPointF(0, 0));
    return cursor;
}

CursorModel::CursorModel(SessionParts &parent)
    : QObject(&parent), m_parent(&parent), m_clock(&std::chrono::steady_clock::now)
{
    // A moment far in the past, so that isPeerControlProtected() is false until the peer has moved
    // its cursor.
    lastPeerMoveTime = now() - std::chrono::seconds(3000);
}

void CursorModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
    lastPeerMoveTime = now() - std::chrono::seconds(3000);
}

// ---------------------------------------------------------------------------------------
// The image side

QCoro::Task<> CursorModel::updateCursorData(QJsonObject evt)
{
    // The fields are parsed before anything is stored, so one that throws leaves the maps and the
    // current cursor as they were.
    const QString cursorId = field(evt, "id");
    const double hx = decimal(evt, "hotx");
    const double hy = decimal(evt, "hoty");
    const int width = integer(evt, "width");
    const int height = integer(evt, "height");
    const QByteArray bytes = colors(evt);
    std::optional<QImage> decoded =
        decodeImageFromPixels(bytes, width, height, PixelFormat::rgba8888);
    if (!decoded)
        co_return;
    // The record keeps at most width * height * 4 bytes, 4096 for a 32 by 32 shape. The product is
    // computed in qsizetype, so it does not overflow int.
    auto data = std::make_shared<CursorData>(CursorData{peerId, cursorId,
                                                        bytes.left(qsizetype(width) * height * 4),
                                                        width, height, QPointF(hx, hy)});
    cacheMap.insert(cursorId, data);
    // Converted once to the format the painter draws fastest.
    images.insert(cursorId,
                  {decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied), hx, hy});
    // Refreshes the shape that the member id names. The one just stored is shown only if id
    // already equals cursorId; otherwise it waits in the maps.
    updateCurData();
    co_return;
}

bool CursorModel::updateCurData()
{
    // The record follows id even when no image is known: an id never received leaves cache null,
    // while image, hotx and hoty keep the last shape and changed() is not emitted.
    cache = cacheMap.value(id);
    const auto it = images.constFind(id);
    if (it == images.constEnd())
        return false;
    image = it->image;
    hotx = it->hotx;
    hoty = it->hoty;
    emit changed();
    return true;
}

// The member id must hold the new id before the call. If its shape has not arrived yet, a warning
// is logged, and updateCursorData() makes it current once it comes.
void CursorModel::updateCursorId()
{
    if (!updateCurData())
        debugPrint(QStringLiteral("WARNING: updateCursorId ") + id + QStringLiteral(", cache is ") +
                   (cache ? QStringLiteral("not null") : QStringLiteral("null")) +
                   QStringLiteral(". without notifyListeners()"));
}

void CursorModel::clear()
{
    x = -10000;
    image.reset();
    firstMoveTime.reset();
    localControlTaken = true;
    disposeImages();
    if (m_parent) {
        CustomCursorRegistry &registry = CustomCursorRegistry::of(m_parent->context());
        // A copy is walked, so the loop stays valid even if cacheKeys changes while the registry
        // removes a cursor.
        const QSet<QString> keys = cacheKeys;
        for (const QString &key : keys) {
            debugPrint(QStringLiteral("deleting cursor with key ") + key);
            registry.remove(key);
        }
    }
    cache.reset();
    cacheMap.clear();
}

// ---------------------------------------------------------------------------------------
// The position side

QCoro::Task<> CursorModel::updateCursorPosition(QJsonObject evt, QString peer)
{
    const QString xs = evt.value(u"x").toString();
    const QString ys = evt.value(u"y").toString();
    bool okX = false, okY = false;
    const double nx = xs.trimmed().toDouble(&okX);
    const double ny = ys.trimmed().toDouble(&okY);
    if (!okX || !okY)
        throw std::runtime_error("the cursor position is not a pair of numbers");
    // Reports in the first two seconds move the cursor but do not count as the peer taking
    // control. Each later one restarts the 1000 ms protection and makes local input win control
    // back through acceptLocalInput().
    if (!isConnIn2Secs()) {
        localControlTaken = false;
        lastPeerMoveTime = now();
    }
    x = nx;
    y = ny;
    if (m_parent) {
        if (auto *moved = m_parent->context().registry().find<RemoteCursorMovedState>(
                RemoteCursorMovedState::tag(peer)))
            moved->value = true;
    }
    emit changed();
    co_return;
}

bool CursorModel::isConnIn2Secs()
{
    // The first call itself starts the span, so asking has a side effect. Later calls compare
    // whole seconds after truncation: 1.999 s counts as 1 and is still inside, 2.0 s is not.
    if (!firstMoveTime) {
        firstMoveTime = now();
        return true;
    }
    return std::chrono::duration_cast<std::chrono::seconds>(now() - *firstMoveTime).count() <= 1;
}

bool CursorModel::isPeerControlProtected() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - lastPeerMoveTime).count() <
           1000;
}

bool CursorModel::acceptLocalInput(QPointF last, QPointF next)
{
    if (isPeerControlProtected())
        return false;
    if (!localControlTaken) {
        // Only the step from last to next counts; nothing is summed here. From (100, 100), a move
        // to (112, 112) is refused, while one to (113, 100) takes control, which then holds until
        // updateCursorPosition() withdraws it.
        if (std::abs(next.x() - last.x()) <= 12 && std::abs(next.y() - last.y()) <= 12)
            return false;
        localControlTaken = true;
    }
    return true;
}

void CursorModel::updateDisplayOrigin(double left, double top, bool updateCursorPos)
{
    displayOriginX = left;
    displayOriginY = top;
    if (updateCursorPos) {
        // For a display starting at (1920, 0) the model's cursor lands on (1921, 1). The peer's
        // move is started, not awaited, so the canvas reset and changed() below do not wait for it
        // to finish.
        x = left + 1;
        y = top + 1;
        if (m_parent)
            startTask(m_parent->inputModel().moveMouse(left, top),
                      QStringLiteral("Failed to move the mouse to the display's origin: "));
    }
    if (m_parent)
        m_parent->canvasModel().resetOffset();
    emit changed();
}

double CursorModel::scale() const
{
    return m_parent ? m_parent->canvasModel().scale : 1.0;
}

double CursorModel::devicePixelRatio() const
{
    return m_parent ? m_parent->canvasModel().devicePixelRatio : 1.0;
}

// Undoes the painter's transform. With the image placed at 100, a scale of 0.5 and a display
// origin of 1920, local x 300 becomes (300 - 100) / 0.5 + 1920 = 2320. adjust is in local pixels,
// hence subtracted before the division.
QPointF CursorModel::remotePoint(QPointF local, double adjust) const
{
    double cx = 0, cy = 0, s = 1;
    if (m_parent) {
        // From where the painter put the image: a point reaches the pixel drawn under it.
        const CanvasModel &canvas = m_parent->canvasModel();
        s = canvas.scale;
        cx = placedOnImageGrid(canvas.x, s);
        cy = placedOnImageGrid(canvas.y, s);
    }
    return {(local.x() - cx) / s + displayOriginX, (local.y() - cy - adjust) / s + displayOriginY};
}

void CursorModel::moveLocal()
{
    const QPointF p = remotePoint(QPointF(0, 0));
    x = p.x();
    y = p.y();
    emit changed();
}

QRectF CursorModel::getVisibleRect() const
{
    QSizeF size;
    double cx = 0, cy = 0, s = 1;
    if (m_parent) {
        const CanvasModel &canvas = m_parent->canvasModel();
        size = canvas.getSize();
        s = canvas.scale;
        cx = placedOnImageGrid(canvas.x, s);
        cy = placedOnImageGrid(canvas.y, s);
    }
    // Uses the same offsets as remotePoint(), so both agree on the edges: an offset of -200 at
    // scale 2 in a view 800 wide shows 100 to 500. The result is not cut to the display and starts
    // before its origin when the offset is positive. Without a session the size stays QSizeF's
    // invalid -1 by -1, so containsClosed() finds no point inside.
    const double left = displayOriginX - cx / s;
    const double top = displayOriginY - cy / s;
    return QRectF(QPointF(left, top), QPointF(left + size.width() / s, top + size.height() / s));
}

namespace {

bool containsClosed(const QRectF &r, QPointF p)
{
    return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

} // namespace

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF local) const
{
    const double adjust = m_parent ? m_parent->canvasModel().getAdjustY() : 0.0;
    const QPointF p = remotePoint(local, adjust);
    if (!containsClosed(getVisibleRect(), p))
        return std::nullopt;
    // A point in the view can still lie beside the image; the displays' rectangle, once known,
    // refuses it.
    if (m_parent && m_parent->ffiModel().rect && !containsClosed(*m_parent->ffiModel().rect, p))
        return std::nullopt;
    return p;
}

bool CursorModel::shouldBlock(double lx, double ly) const
{
    if (blockAll)
        return true;
    for (const QRectF &r : blockRects) {
        if (containsClosed(r, QPointF(lx, ly)))
            return true;
    }
    // The overlay blocks in touch mode only, while blockAll and blockRects apply in both modes.
    if (!m_parent || !m_parent->ffiModel().touchMode)
        return false;
    const std::optional<QRectF> &overlay = m_parent->canvasModel().overlayRect;
    return overlay && overlay->contains(QPointF(lx, ly));
}

QCoro::Task<bool> CursorModel::move(double lx, double ly)
{
    if (shouldBlock(lx, ly)) {
        lastIsBlocked = true;
        co_return false;
    }
    lastIsBlocked = false;
    const std::optional<QPointF> p = getRemotePosInRect(QPointF(lx, ly));
    if (!p)
        co_return false;
    // The position is stored and announced before the peer is told, so painting does not wait for
    // the send. No member is read after the await, so no guard is needed there.
    x = p->x();
    y = p->y();
    emit changed();
    if (m_parent)
        co_await m_parent->inputModel().moveMouse(x, y);
    co_return true;
}

void CursorModel::trySetRemoteWindowCoords()
{
    if (m_parent)
        m_parent->inputModel().captureOtherWindowCoords();
}

void CursorModel::clearRemoteWindowCoords()
{
    if (m_parent)
        m_parent->inputModel().clearOtherWindowCoords();
}

QCoro::Task<> CursorModel::updatePan(QPointF delta, QPointF localPosition, bool touch)
{
    Q_UNUSED(touch);
    if (!m_parent)
        co_return;
    // The model can be destroyed while a move is awaited; self is checked before changed() is
    // emitted.
    QPointer<CursorModel> self(this);
    InputModel &input = m_parent->inputModel();
    // A finger that left this window over another remote window drags on in that window's
    // displays; this window's cursor stays where it was.
    const QPointF at = input.windowPosition(localPosition);
    if (const std::optional<QPointF> there = input.otherWindowRemotePoint(PointerKind::touch, at)) {
        co_await input.moveMouse(there->x(), there->y());
        if (self)
            emit changed();
        co_return;
    }
    if (!m_parent->ffiModel().rect)
        co_return;
    const QRectF r = *m_parent->ffiModel().rect;
    const double s = scale();
    double nx = x + delta.x() / s;
    double ny = y + delta.y() / s;
    const bool inX = nx >= r.left() && nx <= r.right();
    const bool inY = ny >= r.top() && ny <= r.bottom();
    // A step is dropped only when it leaves the displays on both axes. If one axis leaves, it is
    // clamped below and the cursor slides along that edge.
    if (!inX && !inY)
        co_return;
    nx = std::clamp(nx, r.left(), r.right());
    ny = std::clamp(ny, r.top(), r.bottom());
    const QRectF v = getVisibleRect();
    if (!(nx >= v.left() && nx <= v.right()) && !(ny >= v.top() && ny <= v.bottom()))
        co_return;
    // std::clamp requires a lower bound that does not exceed the upper one; std::max keeps that
    // true even for a view of negative size.
    x = std::clamp(nx, v.left(), std::max(v.left(), v.right()));
    y = std::clamp(ny, v.top(), std::max(v.top(), v.bottom()));
    co_await input.moveMouse(x, y);
    if (self)
        emit changed();
}

QCoro::Task<> initializeCursorAndCanvas(SessionParts &ffi)
{
    const std::optional<QRectF> rect = ffi.ffiModel().rect;
    ffi.cursorModel().updateDisplayOrigin(rect ? rect->left() : 0, rect ? rect->top() : 0, true);
    co_return;
}

} // namespace kv
