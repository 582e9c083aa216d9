// What a session knows of its peer: version, user, host, platform, displays, features,
// resolutions and platform additions, as the core reports them in "peer_info" and later
// display events. Rectangles are in remote coordinates (the peer's screen pixels).
#pragma once

#include <QJsonObject>
#include <QList>
#include <QProperty>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace kv {

struct Display {
    double x = 0;
    double y = 0;
    int width = 1080;
    int height = 720;
    bool cursorEmbedded = false; // the peer draws the cursor into the image
    int originalWidth = -1;      // -1: not reported; 0 x 0 marks a virtual display
    int originalHeight = -1;
    double scale = 1; // always at least 1

    // The size is the original one at the display's scale.
    bool isOriginalResolution() const;

    // Original size and scale are not compared.
    bool operator==(const Display &other) const
    {
        return x == other.x && y == other.y && width == other.width && height == other.height &&
               cursorEmbedded == other.cursorEmbedded;
    }
};

// A display object of "peer_info" or "sync_peer_info" ("scale" is a percentage).
Display evtToDisplay(const QJsonObject &map);
// The displays of a JSON list text; nullopt when the text is not such a list.
std::optional<QList<Display>> decodeDisplays(const QString &text);

// The bounding rectangle of the displays, each at its own size, or (scaled) at its size
// divided by its scale with the fraction dropped; nullopt for no display.
std::optional<QRectF> boundingRect(const QList<Display> &displays, bool scaled = false);

struct Features {
    bool privacyMode = false;
};

struct Resolution {
    int width = 0;
    int height = 0;
    bool operator==(const Resolution &) const = default;
    QString toString() const;
};

class PeerInfo {
public:
    QString version;
    QString username;
    QString hostname;
    QString platform;
    bool sasEnabled = false;
    bool isSupportMultiUiSession = false;
    int currentDisplay = 0; // -1: all displays
    int primaryDisplay = -1;
    QProperty<QList<Display>> displays;
    Features features;
    QList<Resolution> resolutions; // widest first
    QVariantMap platformAdditions;
    QProperty<int> displaysCount{0};
    QProperty<bool> isSet{false};

    bool isValidIndex(int index) const { return index >= 0 && index < displays.value().size(); }

    // The current display, or the first when all are shown or the index is invalid.
    std::optional<Display> tryGetDisplay() const;
    // The display at that index (default: the current one) unless all are shown.
    std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = {}) const;
    // All displays when all are shown, else the current one (none for an invalid index).
    QList<Display> getCurDisplays() const;
    std::optional<QRectF> getDisplayRect(int display) const;
    double scaleOfDisplay(int display) const;

    bool cursorEmbedded() const;
    QList<int> kalvenorVirtualDisplays() const;
    int amyuniVirtualDisplayCount() const;
    bool isKalvenorIdd() const;
    bool isAmyuniIdd() const;
    bool isInstalled() const;
    bool isHeadless() const;
};

// The supported resolutions of a "resolutions" text (a list, or an object holding one),
// items with both sides positive integers only, widest and then tallest first; nullopt
// (with the reason) when the text is no such list.
std::optional<QList<Resolution>> parseResolutions(const QString &text, QString *error = nullptr);

} // namespace kv
