// The address books of the global FFI, and the device groups beside them.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

// Loads the core's cache of address books or groups once per window when an access token
// is stored. Applying what it holds belongs to the address-book panels.
class CacheLoader : public QObject {
    Q_OBJECT

public:
    enum class Kind { addressBook, group };
    CacheLoader(WindowContext &context, Kind kind, QObject *parent = nullptr);

    QCoro::Task<> loadCache();
    const QString &cacheText() const { return m_cache; }

private:
    WindowContext &m_context;
    Kind m_kind;
    bool m_loaded = false;
    QString m_cache;
};

class AbModel : public CacheLoader {
    Q_OBJECT
public:
    AbModel(WindowContext &context, QObject *parent = nullptr)
        : CacheLoader(context, Kind::addressBook, parent)
    {}

    // A peer's password hash changed: the personal address book stores the new one.
    void changePersonalHashPassword(const QString &id, const QString &hash)
    {
        emit personalHashPasswordChanged(id, hash);
    }

signals:
    void personalHashPasswordChanged(const QString &id, const QString &hash);
};

class GroupModel : public CacheLoader {
    Q_OBJECT
public:
    GroupModel(WindowContext &context, QObject *parent = nullptr)
        : CacheLoader(context, Kind::group, parent)
    {}
};

} // namespace kv
