// Handles the global "native_ui" requests through which the core asks a window, for a
// plugin, for a choice of peers or an entry on the home page; and the window's entries.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace kv {

class WindowContext;

class NativeUiHandler {
public:
    // True for a well-formed "native_ui" request of a known action; false for another event,
    // another action, or a request with a value of the wrong kind (logged, nothing done).
    // The addresses the request carries ("cb", "on_tap_cb", "user_data") are checked to be
    // integers and never used: no address from an event is ever called.
    static bool onEvent(WindowContext &context, const QJsonObject &event);
    // The peer choice: offered to nobody yet, so nothing is shown and nothing answered.
    static void onSelectPeers();
    static void onRegisterUiEntry(WindowContext &context, const QString &title);
};

// The home page's entries registered by plugins, by title, in the order titles were first
// registered; a title registered again keeps its place with the new view.
class PluginUiManager {
public:
    using ViewBuilder = std::function<QWidget *(QWidget *parent)>;

    static PluginUiManager &of(WindowContext &context);

    void registerEntry(const QString &title, ViewBuilder view);
    const std::vector<std::pair<QString, ViewBuilder>> &entries() const { return m_entries; }
    // A column of the entries as they are now; empty (and hidden) while there is none.
    QWidget *buildEntries(QWidget *parent) const;

private:
    std::vector<std::pair<QString, ViewBuilder>> m_entries;
};

} // namespace kv
