// The address books of the global FFI.
#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

namespace kv {

class WindowContext;

// Loads the core's cache of address books once per window when an access token is stored.
// Applying what it holds belongs to the address-book panels.
class CacheLoader : public QObject {
    Q_OBJECT

public:
    enum class Kind { addressBook, group };
    CacheLoader(WindowContext &context, Kind kind, QObject *parent = nullptr);

    QCoro::Task<> loadCache();
    const QString &cacheText() const { return m_cache; }

protected:
    WindowContext &m_context;

private:
    Kind m_kind;
    bool m_loaded = false;
    QString m_cache;
};

// What a pull of the address books refreshes: the list of books and the current one, or
// only the current one.
enum class ForcePullAb { listAndCurrent, current };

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

    // Pulls the signed-in user's address books. The books themselves are not read yet: the
    // pull only finishes.
    QCoro::Task<> pullAb(ForcePullAb force = ForcePullAb::listAndCurrent);
    // Forgets the address books: the core's cache is cleared.
    QCoro::Task<> reset();

signals:
    void personalHashPasswordChanged(const QString &id, const QString &hash);
};

} // namespace kv
