// The window's registry of shared objects, by type and optional tag: the tab controller,
// a session's FFI under its peer id, per-peer observable values under "current_display_"
// and the peer id... Any code of the window reaches an object by its type and tag alone.
// Each window has its own registry (owned by its WindowScope, utils/window_scope.h).
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <utility>

namespace kv {

class SharedRegistry {
public:
    // Registers value under its type and tag, replacing a removable entry of that type
    // and tag. A permanent entry is never removed nor replaced; putting over it answers
    // the existing object.
    template <typename T>
    T &put(std::shared_ptr<T> value, const QString &tag = {}, bool permanent = false)
    {
        Entry &entry = m_entries[key<T>(tag)];
        if (!entry.permanent || !entry.object) {
            entry.object = std::move(value);
            entry.permanent = permanent;
        }
        return *std::static_pointer_cast<T>(entry.object);
    }

    template <typename T> bool isRegistered(const QString &tag = {}) const
    {
        return m_entries.count(key<T>(tag)) != 0;
    }

    // The object, or null when none is registered.
    template <typename T> T *find(const QString &tag = {}) const
    {
        auto it = m_entries.find(key<T>(tag));
        return it == m_entries.end() ? nullptr : static_cast<T *>(it->second.object.get());
    }

    // The object; a missing one is an error (std::out_of_range naming the tag).
    template <typename T> T &get(const QString &tag = {}) const
    {
        if (T *object = find<T>(tag))
            return *object;
        throw std::out_of_range("nothing registered under tag '" + tag.toStdString() + "'");
    }

    // Removes a removable entry; answers whether one was removed.
    template <typename T> bool remove(const QString &tag = {})
    {
        auto it = m_entries.find(key<T>(tag));
        if (it == m_entries.end() || it->second.permanent)
            return false;
        m_entries.erase(it);
        return true;
    }

    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::shared_ptr<void> object;
        bool permanent = false;
    };
    using Key = std::pair<std::type_index, QString>;

    template <typename T> static Key key(const QString &tag)
    {
        return {std::type_index(typeid(T)), tag};
    }

    std::map<Key, Entry> m_entries;
};

} // namespace kv
