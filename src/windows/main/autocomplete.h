// The remote-ID field's proposals: AllPeersLoader gathers every peer the main window knows
// (address books, device groups, discovered peers, recent sessions) into one list without
// repeats, and the proposal rows show them as small cards under the field.
#pragma once

#include "models/peers/peer_model.h"
#include "utils/schedule.h"

#include <QLineEdit>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStyledItemDelegate>

#include <qcoro/qcorotask.h>

#include <functional>

class QCompleter;

namespace kv {

class WindowContext;

class AllPeersLoader : public QObject {
    Q_OBJECT

public:
    explicit AllPeersLoader(WindowContext &context, QObject *parent = nullptr);
    ~AllPeersLoader() override;

    QList<Peer> peers;
    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }

    // Merges on every change of a source (a burst of changes merges once) and then calls
    // onUpdate.
    void init(std::function<void()> onUpdate);
    // The first load: asks the core for the empty lists and merges; a merge shorter than
    // 100 ms is followed by a wait as long again.
    QCoro::Task<> getAllPeers();
    // Stops listening to the sources.
    void clear();
    // Rebuilds the list now: the books' peers, then the groups', then the discovered and the
    // recent ones, each id once (the first source that holds it decides), then the bare ids
    // of the recent list.
    void mergeAllPeers();

private:
    void scheduleMerge();

    WindowContext &m_context;
    std::function<void()> m_onUpdate;
    bool m_loading = false;
    bool m_loaded = false;
    NextTurn m_mergeNext{this, [this] { mergeAllPeers(); }};
    bool m_listening = false;
    QList<QMetaObject::Connection> m_connections;
};

// The proposals for the field's text: none for an empty text; the placeholder (one empty
// peer) while nothing was loaded; else the peers whose id, user, host or alias holds the
// text (blanks dropped when it is a number), without case.
QList<Peer> autocompleteOptions(const QString &text, const QList<Peer> &peers, bool loaded);
// The proposal list's height for n proposals.
int autocompleteListHeight(int count);

// Paints a proposal row: the peer's colour and platform, the online dot, the name (with the
// ID in brackets after an alias), user@host and the tag dots.
class AutocompletePeerDelegate : public QStyledItemDelegate {
public:
    // peerAt: the peer of a row of the list shown.
    AutocompletePeerDelegate(WindowContext &context, std::function<const Peer *(int row)> peerAt,
                             QObject *parent = nullptr);
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Over the online dot the tooltip says "Online" or "Offline"; elsewhere the row's own.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // The online dot's rectangle in a row's rectangle.
    static QRect onlineDotRect(const QRect &rowRect);

private:
    WindowContext &m_context;
    std::function<const Peer *(int)> m_peerAt;
};

// The proposals of a remote-ID field: follows its text and fills the field with the chosen
// peer's ID.
class RemoteIdAutocomplete : public QObject {
    Q_OBJECT

public:
    RemoteIdAutocomplete(WindowContext &context, QLineEdit *field, QObject *parent = nullptr);
    AllPeersLoader &loader() { return *m_loader; }
    const QList<Peer> &options() const { return m_options; }
    QWidget *popup() const;
    // Recomputes the proposals for the field's text and shows them.
    void update();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    WindowContext &m_context;
    QPointer<QLineEdit> m_field;
    QObject *m_fieldObject; // compared only, never used
    AllPeersLoader *m_loader;
    QCompleter *m_completer;
    QList<Peer> m_options;
};

} // namespace kv
