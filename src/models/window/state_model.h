// StateGlobal: what belongs to a window as a whole rather than to a session or a page.
// One per window, owned by its WindowContext.
#pragma once

#include <QHash>
#include <QMap>
#include <QProperty>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kv {

class WindowContext;

enum class SvcStatus { notReady, connecting, ready };

// The connection page maps the core's connection status number to it.
SvcStatus svcStatusFromNumber(int status);

class StateGlobal {
public:
    explicit StateGlobal(WindowContext &context);

    int windowId = -1; // the multi-window facility's id; -1 outside session windows
    bool isMinimized = false;

    QProperty<bool> fullscreen{false};
    QProperty<bool> maximized{false};
    QProperty<bool> showTabBar{true};
    QProperty<double> resizeEdgeSize{5.0};
    QProperty<double> windowBorderWidth;
    QProperty<SvcStatus> svcStatus{SvcStatus::notReady};
    QProperty<int> videoConnCount{0};
    QProperty<bool> isFocused{false};
    QProperty<bool> isPortrait{false};
    QProperty<QString> updateUrl;

    double tabBarHeight() const { return fullscreen.value() ? 0 : 28; }

    // Enters or leaves full screen; with procWnd the window itself follows.
    void setFullscreen(bool value, bool procWnd = true);
    void procFullscreenNative(bool procWnd);
    double refreshResizeEdgeSize();
    void setMaximized(bool value);

    // The local input source, cached after the first read unless force is given.
    QString getInputSource(bool force = false);
    QCoro::Task<> setInputSource(QUuid sessionId, QString name);

    void setLastResolutionGroupValue(const QString &peerId, int display,
                                     std::optional<QString> value);
    std::optional<QString> getLastResolutionGroupValue(const QString &peerId, int display) const;
    void resetLastResolutionGroupValues(const QString &peerId);

private:
    WindowContext &m_context;
    QString m_inputSource;
    QHash<QString, QMap<int, std::optional<QString>>> m_lastResolutionGroupValues;
};

} // namespace kv
