// The plugin views: one plugin's items at a location (rows on the settings page, entries of
// the remote toolbar's display menu), a plugin's card and the settings page's Plugin section.
#pragma once

#include "windows/main/settings/setting_rows.h"
#include "windows/shared/toolbar_lists.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <variant>

namespace kv {

class FFI;
class OptionModel;
class PluginInfo;
class PluginModel;
class WindowContext;

// An option's value: the model's once the core sent it, else read from the core (for the
// peer when peerId is not empty); none when the core has none or the read fails (logged).
std::optional<QString> pluginOptionValue(WindowContext &context, const OptionModel &model,
                                         const QString &pluginId, const QString &peerId,
                                         const QString &key);

// One plugin's items at one location as rows (the settings page): flat buttons and
// checkboxes, rebuilt when the plugin's items change.
class PluginItem : public QWidget {
    Q_OBJECT
public:
    PluginItem(WindowContext &context, QString pluginId, QString peerId, QString location,
               std::shared_ptr<PluginModel> model, QWidget *parent = nullptr);

private:
    void rebuild();

    WindowContext &m_context;
    QString m_pluginId, m_peerId, m_location;
    std::shared_ptr<PluginModel> m_model;
};

// The plugins' entries at the end of a remote session's display menu, as plain items that
// the toolbar turns into its rows: a divider, then every plugin's items at the toolbar
// location (buttons and checks), as they are when the menu is built; none while no plugin
// sent any.
class LocationItem {
public:
    using Entry = std::variant<TTextMenu, TToggleMenu>;
    static QList<Entry> createLocationItem(const QString &peerId, FFI &ffi);
};

// A plugin's card: name, version, author, description, the install, uninstall, update and
// enable buttons and, for an installed and enabled plugin, its "Options".
class DesktopSettingsCard : public QWidget {
    Q_OBJECT
public:
    DesktopSettingsCard(WindowContext &context, std::shared_ptr<PluginInfo> plugin,
                        QWidget *parent = nullptr);
    void rebuild();
    // Shows a new record of the same plugin (a new list from the core), keeping what the
    // user opened on the card.
    void setPlugin(std::shared_ptr<PluginInfo> plugin);
    const std::shared_ptr<PluginInfo> &plugin() const { return m_plugin; }

private:
    WindowContext &m_context;
    std::shared_ptr<PluginInfo> m_plugin;
    QPointer<QWidget> m_card;
    bool m_enabled = false;
    bool m_expanded = false;
};

// The settings page's Plugin section: asks the core to reload the list, one card per plugin.
class PluginSection : public SettingSection {
    Q_OBJECT
public:
    explicit PluginSection(WindowContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    // Follows a change of the list in place: a listed plugin keeps its card (and its open
    // "Options"), new plugins get one, the cards of plugins gone go, in the list's order.
    void updateCards();

    QPointer<QWidget> m_cardsBox;
    QList<QPointer<DesktopSettingsCard>> m_cards;
};

} // namespace kv
