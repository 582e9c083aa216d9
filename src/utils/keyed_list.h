// A list that keeps one item per key in the order of first arrival: a later item with a
// known key replaces the earlier one in its place. Lookups go through a hash, so taking in
// a long list costs no more than its length.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace kv {

template <typename T> class KeyedList {
public:
    // Adds item under key, or replaces the item known under it; true when the key was new.
    bool merge(const QString &key, T item)
    {
        const auto known = m_index.constFind(key);
        if (known != m_index.constEnd()) {
            m_items[*known] = std::move(item);
            return false;
        }
        m_index.insert(key, m_items.size());
        m_items.append(std::move(item));
        return true;
    }
    qsizetype size() const { return m_items.size(); }
    const QList<T> &items() const { return m_items; }
    // The items; the list is empty afterwards.
    QList<T> take()
    {
        m_index.clear();
        return std::exchange(m_items, {});
    }

private:
    QList<T> m_items;
    QHash<QString, qsizetype> m_index;
};

} // namespace kv
