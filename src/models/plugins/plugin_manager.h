// The window's list of the core's plugins: each plugin's listed metadata and the version
// installed, kept installed-first, following the core's "plugin_manager" events.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace kv {

class WindowContext;

// A plugin's listed metadata.
struct Meta {
    QString id;
    QString name;
    QString version;
    QString description;
    QString author;
};

// One plugin: its metadata and the installed version ("" when not installed).
class PluginInfo : public QObject {
    Q_OBJECT
public:
    PluginInfo(Meta meta, QString installedVersion);

    const Meta meta;
    QString installedVersion() const { return m_installedVersion; }
    bool installed() const { return !m_installedVersion.isEmpty(); }
    bool needUpdate() const { return installed() && m_installedVersion != meta.version; }

    // An install report: "finished" or "" installs the listed version; any other message
    // (an error) changes nothing. Notifies in every case.
    void setInstall(const QString &msg);
    // An uninstall report: "" uninstalls; any other message changes nothing. Notifies.
    void setUninstall(const QString &msg);

signals:
    void changed();

private:
    QString m_installedVersion;
};

// Reads the core's plugin list (a JSON array text). Items without "source" or "meta" are
// skipped; an item with a required key missing or of the wrong kind ends the reading, the
// plugins read before it kept. Malformed text gives what was read (nothing).
QList<std::shared_ptr<PluginInfo>> decodePluginList(const QString &text);

class PluginManager : public QObject {
    Q_OBJECT
public:
    // The window's manager, created empty at first use.
    static PluginManager &of(WindowContext &context);

    const QList<std::shared_ptr<PluginInfo>> &plugins() const { return m_plugins; }
    void handleEvent(const QJsonObject &evt);
    // The first plugin with that id, or null.
    std::shared_ptr<PluginInfo> getPlugin(const QString &id) const;

signals:
    void changed();

private:
    void handlePluginList(const QString &text);
    void handlePluginInstall(const QString &id, const QString &msg);
    void handlePluginUninstall(const QString &id, const QString &msg);
    void sortPlugins();

    QList<std::shared_ptr<PluginInfo>> m_plugins;
};

} // namespace kv
