// ToolbarState: the session toolbar's state of one tab (pinned, and shown in full or
// collapsed to its handle). The tab window makes one per tab and hands it to the tab's page,
// so that it outlives rebuilds of the page and of the toolbar.
#pragma once

#include <QProperty>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

namespace kv {

class WindowContext;

class ToolbarState {
public:
    // Loads the pin from the local UI option "remoteMenubarState" ({"pin": bool}).
    explicit ToolbarState(WindowContext &context);

    // The toolbar is shown in full; false: only its handle. Set from the session by initShow.
    QProperty<bool> show{false};
    bool pin() const { return m_pin.value(); }
    QProperty<bool> &pinProperty() { return m_pin; }
    bool showInitialized() const { return m_showInitialized; }

    // Sets show from the session's "collapse_toolbar" toggle, once per state.
    QCoro::Task<> initShow(QUuid sessionId);
    // Flips show and stores it as the session's "collapse_toolbar" toggle (which an
    // automatic hide leaves as it was, so the toggle is flipped only when it differs).
    void switchShow(const QUuid &sessionId);
    // Flips the pin and stores it as {"pin": value} in "remoteMenubarState".
    QCoro::Task<> switchPin();

    // The pin of a stored "remoteMenubarState" text: empty, "null" or {} is unpinned; any
    // other text that is not such an object is logged and reads as unpinned.
    static bool decodePin(const QString &text);

private:
    WindowContext &m_context;
    // Expires with the state: a read of the session still on its way then changes nothing.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    QProperty<bool> m_pin{false};
    bool m_showInitialized = false;
    bool m_showInitializing = false;
};

} // namespace kv
