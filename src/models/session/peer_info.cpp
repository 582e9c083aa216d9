/*
 * Turns the JSON a peer sends about its screens into displays and resolutions, and answers
 * questions about the peer's current state. Small readers check a number's type and range before
 * it is used; evtToDisplay builds one display with them and decodeDisplays a whole list. The
 * PeerInfo methods pick from the displays list by currentDisplay, where -1 stands for all
 * displays, or read single entries of platformAdditions. They are all const, and a missing or
 * unusable value leads to a fallback or an empty result.
 */
#include "models/session/peer_info.h"

#include "utils/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace kv {

namespace {

// The largest display side and the farthest display position taken from a peer: beyond
// any real screen, and small enough that sums of them stay well inside an int.
constexpr int kMaxDisplaySide = 1 << 16;
constexpr double kMaxDisplayPosition = 1 << 20;

// A finite number given as a JSON number or as a decimal text.
std::optional<double> numberOf(const QJsonValue &value)
{
    std::optional<double> number;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        const double read = value.toString().toDouble(&ok);
        if (ok)
            number = read;
    }
    if (number && !std::isfinite(*number))
        return std::nullopt;
    return number;
}

// A position within the range a display can have; none for another value.
std::optional<double> positionOf(const QJsonValue &value)
{
    const std::optional<double> number = numberOf(value);
    if (!number || std::abs(*number) > kMaxDisplayPosition)
        return std::nullopt;
    return number;
}

// A whole number from min to max, given as a JSON number or as a decimal text; none for
// another value, checked before any conversion.
std::optional<int> integerOf(const QJsonValue &value, int min = -kMaxDisplaySide,
                             int max = kMaxDisplaySide)
{
    if (value.isDouble()) {
        const std::optional<qint64> number = json::wholeNumber(value, min, max);
        return number ? std::optional<int>(int(*number)) : std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        // Read as 64 bits so that the range test comes before the narrowing to int. Text must be a
        // plain integer: "1920" is taken, "1920.0" is not.
        const qint64 number = value.toString().toLongLong(&ok);
        if (ok && number >= min && number <= max)
            return int(number);
    }
    return std::nullopt;
}

// Also turns zero, a negative scale and NaN into 1, since the comparison is false for them, so
// callers can divide by the result.
double atLeastOne(double scale)
{
    return scale > 1 ? scale : 1;
}

} // namespace

// Compares the current size with the original one multiplied by the scale and rounded: an original
// 1280x720 at scale 1.5 matches 1920x1080. An original size of -1, set when the peer gave none,
// cannot match a size of zero or more.
bool Display::isOriginalResolution() const
{
    const double s = atLeastOne(scale);
    return width == std::lround(originalWidth * s) && height == std::lround(originalHeight * s);
}

// Each field falls back on its own, so one bad value does not cost the rest of the display. An
// empty object gives a display of fallbacks only.
Display evtToDisplay(const QJsonObject &map)
{
    Display d;
    d.x = positionOf(map.value(u"x")).value_or(d.x);
    d.y = positionOf(map.value(u"y")).value_or(d.y);
    d.width = integerOf(map.value(u"width"), 0).value_or(d.width);
    d.height = integerOf(map.value(u"height"), 0).value_or(d.height);
    // Only the number 1 or the text "1" counts; a JSON true is neither a number nor a text and
    // gives false.
    d.cursorEmbedded = integerOf(map.value(u"cursor_embedded")) == 1;
    d.originalWidth = integerOf(map.value(u"original_width")).value_or(-1);
    d.originalHeight = integerOf(map.value(u"original_height")).value_or(-1);
    // A scale beyond any screen's is not one: it would shrink the display to nothing.
    const std::optional<double> scale = numberOf(map.value(u"scale"));
    // The peer sends a percentage: 150 becomes 1.5, while a missing value counts as 100 and gives
    // 1. Anything below 100 is raised to 1.
    d.scale = atLeastOne((scale && *scale <= 100.0 * kMaxDisplaySide ? *scale : 100) / 100);
    return d;
}

std::optional<QList<Display>> decodeDisplays(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isArray())
        return std::nullopt;
    QList<Display> displays;
    // An item that is not an object still adds a display, so list positions keep matching the
    // peer's display indexes.
    for (const QJsonValue &item : doc.array())
        displays.append(evtToDisplay(item.toObject()));
    return displays;
}

// With scaled, only the sizes are divided by each display's scale; positions are used as they are.
// For 1920x1080 at (0,0) and 3840x2160 at (1920,0) with scale 2, the result is 3840x1080 scaled
// and 5760x2160 unscaled.
std::optional<QRectF> boundingRect(const QList<Display> &displays, bool scaled)
{
    if (displays.isEmpty())
        return std::nullopt;
    double left = displays.first().x, top = displays.first().y;
    double right = left, bottom = top;
    bool first = true;
    for (const Display &d : displays) {
        double w = d.width, h = d.height;
        if (scaled) {
            w = std::trunc(w / atLeastOne(d.scale));
            h = std::trunc(h / atLeastOne(d.scale));
        }
        if (first) {
            left = d.x;
            top = d.y;
            right = d.x + w;
            bottom = d.y + h;
            first = false;
            continue;
        }
        left = std::min(left, d.x);
        top = std::min(top, d.y);
        right = std::max(right, d.x + w);
        bottom = std::max(bottom, d.y + h);
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QString Resolution::toString() const
{
    return QStringLiteral("Resolution(%1,%2)").arg(width).arg(height);
}

// Falls back to the first display when all are shown or the index is out of range, so the result
// is empty only without displays.
std::optional<Display> PeerInfo::tryGetDisplay() const
{
    const QList<Display> list = displays.value();
    if (list.isEmpty())
        return std::nullopt;
    if (currentDisplay == -1 || !isValidIndex(currentDisplay))
        return list.first();
    return list.at(currentDisplay);
}

// Unlike tryGetDisplay, this never substitutes another display: -1 or a bad index gives none.
// Without an argument, currentDisplay is used.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const
{
    const int index = display.value_or(currentDisplay);
    if (displays.value().isEmpty() || index == -1 || !isValidIndex(index))
        return std::nullopt;
    return displays.value().at(index);
}

QList<Display> PeerInfo::getCurDisplays() const
{
    if (currentDisplay == -1)
        return displays.value();
    if (!isValidIndex(currentDisplay))
        return {};
    return {displays.value().at(currentDisplay)};
}

// The size is the unscaled one.
std::optional<QRectF> PeerInfo::getDisplayRect(int display) const
{
    const std::optional<Display> d = tryGetDisplayIfNotAllDisplay(display);
    if (!d)
        return std::nullopt;
    return QRectF(d->x, d->y, d->width, d->height);
}

double PeerInfo::scaleOfDisplay(int display) const
{
    if (!isValidIndex(display))
        return 1;
    return atLeastOne(displays.value().at(display).scale);
}

// With all displays shown, the first display decides, as tryGetDisplay returns it.
bool PeerInfo::cursorEmbedded() const
{
    const std::optional<Display> d = tryGetDisplay();
    return d && d->cursorEmbedded;
}

QList<int> PeerInfo::kalvenorVirtualDisplays() const
{
    QList<int> indexes;
    for (const QVariant &item :
         platformAdditions.value(QStringLiteral("kalvenor_virtual_displays")).toList())
        indexes.append(item.toInt());
    return indexes;
}

int PeerInfo::amyuniVirtualDisplayCount() const
{
    return platformAdditions.value(QStringLiteral("amyuni_virtual_displays")).toInt();
}

bool PeerInfo::isKalvenorIdd() const
{
    return platformAdditions.value(QStringLiteral("idd_impl")).toString() == u"kalvenor_idd";
}

bool PeerInfo::isAmyuniIdd() const
{
    return platformAdditions.value(QStringLiteral("idd_impl")).toString() == u"amyuni_idd";
}

// Only a Windows peer can count as not installed. There the entry must be a real boolean true; a
// missing entry, a number or a text gives false.
bool PeerInfo::isInstalled() const
{
    if (platform != u"Windows")
        return true;
    const QVariant installed = platformAdditions.value(QStringLiteral("is_installed"));
    return installed.typeId() == QMetaType::Bool && installed.toBool();
}

bool PeerInfo::isHeadless() const
{
    const QVariant headless = platformAdditions.value(QStringLiteral("headless"));
    return headless.typeId() == QMetaType::Bool && headless.toBool();
}

// Accepts a bare array or an object holding one under "resolutions". The error pointer may be null
// and is written only on failure; a valid but empty list succeeds.
std::optional<QList<Resolution>> parseResolutions(const QString &text, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    QJsonArray list;
    if (doc.isArray()) {
        list = doc.array();
    } else if (doc.isObject() && doc.object().value(u"resolutions").isArray()) {
        list = doc.object().value(u"resolutions").toArray();
    } else {
        // A null document means the text did not parse, so the parser's message is used; otherwise
        // it was valid JSON of another shape.
        if (error)
            *error = doc.isNull() ? parseError.errorString() : QStringLiteral("not a list");
        return std::nullopt;
    }
    QList<Resolution> resolutions;
    for (const QJsonValue &item : list) {
        const QJsonValue w = item.toObject().value(u"width");
        const QJsonValue h = item.toObject().value(u"height");
        // Entries with a missing, fractional, zero or negative side are skipped and the rest kept.
        if (!w.isDouble() || !h.isDouble() || w.toDouble() != std::floor(w.toDouble()) ||
            h.toDouble() != std::floor(h.toDouble()) || w.toDouble() <= 0 || h.toDouble() <= 0)
            continue;
        resolutions.append({w.toInt(), h.toInt()});
    }
    std::stable_sort(resolutions.begin(), resolutions.end(),
                     [](const Resolution &a, const Resolution &b) {
                         // Widest first, then tallest: 1920x1080, 1280x1024, 1280x720. Duplicates
                         // stay in the list.
                         return a.width != b.width ? a.width > b.width : a.height > b.height;
                     });
    return resolutions;
}

} // namespace kv
