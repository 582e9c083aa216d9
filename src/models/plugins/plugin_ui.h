// What plugins place in this window: their items per location and plugin, the values of
// their options, and the message that tells a plugin what the user did with an item.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class WindowContext;

inline constexpr char kLocationRemoteDisplay[] = "client|remote|toolbar|display";
inline constexpr char kLocationSettings[] = "host|main|settings|plugin";

// One item of a plugin: a button or a checkbox (whose key names the option it shows).
struct UiType {
    enum class Kind { button, checkbox };
    Kind kind = Kind::button;
    QString key;
    QString text;

    // An item object to an item; none for a kind other than "Button" or "Checkbox".
    // Throws json::DecodeError for an item without a "c" object or with a key of the
    // wrong kind.
    static std::optional<UiType> create(const QJsonObject &item);
};

// The items of one plugin at one location, at most one per key.
class PluginModel : public QObject {
    Q_OBJECT
public:
    const QList<UiType> &uiList() const { return m_uiList; }
    bool isEmpty() const { return m_uiList.isEmpty(); }
    // Each item replaces the items of its key in place, or goes at the end; one notice.
    void add(const QList<UiType> &items);

signals:
    void changed();

private:
    QList<UiType> m_uiList;
};

// The plugins' items at one location, in the order the plugins first sent items.
class LocationModel : public QObject {
    Q_OBJECT
public:
    const std::vector<std::pair<QString, std::shared_ptr<PluginModel>>> &pluginModels() const
    {
        return m_pluginModels;
    }
    bool isEmpty() const { return m_pluginModels.empty(); }
    std::shared_ptr<PluginModel> find(const QString &pluginId) const;
    // A new plugin is appended (and this model notifies); a known one's model takes the
    // items (and only it notifies).
    void add(const QString &pluginId, const QList<UiType> &items);
    void remove(const QString &pluginId);

signals:
    void changed();

private:
    std::vector<std::pair<QString, std::shared_ptr<PluginModel>>> m_pluginModels;
};

// The value of one plugin option, none until the core sends it.
class OptionModel : public QObject {
    Q_OBJECT
public:
    std::optional<QString> value() const { return m_value; }
    void setValue(const QString &value);
    static QString key(const QString &location, const QString &pluginId, const QString &peer,
                       const QString &key);

signals:
    void changed();

private:
    std::optional<QString> m_value;
};

// The message to a plugin about one of its items.
struct MsgFromUi {
    QString id, name, location, key, value, action;
    QJsonObject toJson() const;
    QString toString() const;
};

// The bytes a plugin reads: one byte per UTF-16 code unit of the text, its low 8 bits (the
// same as UTF-8 for ASCII text only).
QByteArray eventBytes(const QString &text);

// The window's plugin items and options.
class PluginUiModels {
public:
    static PluginUiModels &of(WindowContext &context);

    void handleReloading(const QJsonObject &evt);
    void handleOption(const QJsonObject &evt);
    // Shows a "plugin_event" message box through show.
    static void handlePluginEvent(const QJsonObject &evt,
                                  const std::function<void(const QJsonObject &)> &show);

    void addLocationUi(const QString &location, const QString &pluginId,
                       const QList<UiType> &items);
    std::shared_ptr<LocationModel> getLocationModel(const QString &location) const;
    // The plugin's items on the settings page, or null.
    std::shared_ptr<PluginModel> getPluginModel(const QString &pluginId) const;
    // Removes the plugin's items from every location; every location model notifies.
    void clearPlugin(const QString &pluginId);
    void updateOption(const QString &location, const QString &pluginId, const QString &peer,
                      const QString &key, const QString &value);
    std::shared_ptr<OptionModel> getOptionModel(const QString &location, const QString &pluginId,
                                                const QString &peer, const QString &key);

private:
    std::map<QString, std::shared_ptr<LocationModel>> m_locations;
    std::map<QString, std::shared_ptr<OptionModel>> m_options;
};

// The message bytes for an item of a plugin: the plugin's name from the window's plugin
// list, value "1"/"0" for a checkbox state, "" for a button (none).
QByteArray makePluginEvent(WindowContext &context, const QString &pluginId, const QString &location,
                           const QString &key, std::optional<bool> checked);

// The plugin events the session event dispatcher hands on ("plugin_manager",
// "plugin_reload", "plugin_option", "plugin_event"); showMsgBox shows a message box.
void handlePluginCoreEvent(WindowContext &context, const QString &name, const QJsonObject &evt,
                           const std::function<void(const QJsonObject &)> &showMsgBox);
// Registers handlePluginCoreEvent as the window's sink of the sessions' plugin events.
void registerPluginEventSink(WindowContext &context);

} // namespace kv
