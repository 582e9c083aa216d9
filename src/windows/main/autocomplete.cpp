/*
 * Proposes known peers while an ID is typed into the remote-ID field. Focusing the field starts
 * the first load, which merges the sources into the loader's peers; an edit runs update(), which
 * filters that list by the text into m_options, hands the same rows to the completer's model and
 * sizes the popup. A later change in a source merges again and refreshes the popup if it is open.
 * The delegate looks rows up in m_options by number, so the options and the model have to change
 * together. A peer with an empty id is the waiting placeholder.
 */
#include "windows/main/autocomplete.h"

#include "generated_bridge.h"
#include "models/accounts/ab_model.h"
#include "models/accounts/group_model.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/window/id_formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "windows/main/peers/peer_card.h"
#include "windows/main/peers/peers_view.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTimer>
#include <QToolTip>

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace kv {

// ---------------------------------------------------------------------------------------
// AllPeersLoader

AllPeersLoader::AllPeersLoader(WindowContext &context, QObject *parent)
    : QObject(parent), m_context(context)
{}

AllPeersLoader::~AllPeersLoader()
{
    clear();
}

void AllPeersLoader::init(std::function<void()> onUpdate)
{
    m_onUpdate = std::move(onUpdate);
    FFI &ffi = m_context.globalFfi();
    // A second call without clear() in between would connect both signals twice. Nothing is merged
    // here: peers stays empty until a source changes or getAllPeers runs.
    m_connections << QObject::connect(&ffi.recentPeers(), &Peers::changed, this,
                                      &AllPeersLoader::scheduleMerge);
    m_connections << QObject::connect(&ffi.lanPeers(), &Peers::changed, this,
                                      &AllPeersLoader::scheduleMerge);
    // The models get a plain function, not a Qt connection, so Qt does not drop it when the loader
    // dies; the QPointer turns a late call into a no-op.
    QPointer self(this);
    const auto listener = [self] {
        if (self)
            self->scheduleMerge();
    };
    ffi.abModel().addPeerUpdateListener(listener);
    ffi.groupModel().addPeerUpdateListener(listener);
    m_listening = true;
}

void AllPeersLoader::clear()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    // m_listening keeps a clear() without a prior init(), or a second clear(), from removing
    // listeners this loader did not add. The signal connections above are dropped even when the
    // context has no bind.
    if (m_listening && m_context.hasBind()) {
        FFI &ffi = m_context.globalFfi();
        ffi.abModel().removePeerUpdateListener();
        ffi.groupModel().removePeerUpdateListener();
    }
    m_listening = false;
}

void AllPeersLoader::scheduleMerge()
{
    m_mergeNext.request();
}

void AllPeersLoader::mergeAllPeers()
{
    FFI &ffi = m_context.globalFfi();
    QList<Peer> merged;
    // The ids already taken, shared by the four passes below, which makes their order the
    // priority: an id held by an address book and also discovered keeps the book's copy, and the
    // discovered record is skipped.
    QSet<QString> seen;
    const auto addCopy = [&](const Peer &peer) {
        if (seen.contains(peer.id))
            return;
        seen.insert(peer.id);
        merged.append(Peer::copy(peer)); // a new record: offline
    };
    for (const Peer &peer : ffi.abModel().allPeers())
        addCopy(peer);
    for (const Peer &peer : ffi.groupModel().peers())
        addCopy(peer);
    // The discovered and recent records themselves, with their online state.
    for (Peers *list : {&ffi.lanPeers(), &ffi.recentPeers()}) {
        for (const Peer &peer : list->peers()) {
            if (seen.contains(peer.id))
                continue;
            seen.insert(peer.id);
            merged.append(peer);
        }
    }
    // The recent list can name ids it has no record for. Such a peer carries nothing but its id,
    // so only the id can match a search. An empty id is left out because the rows would take it
    // for the placeholder.
    for (const QString &id : ffi.recentPeers().ids()) {
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        Peer bare;
        bare.id = id;
        merged.append(bare);
    }
    // The list and both flags are in place before the callback runs, since update() reads them.
    // Every merge counts as a load, so one caused by a source change also makes a later
    // getAllPeers return at once.
    peers = std::move(merged);
    m_loading = false;
    m_loaded = true;
    if (m_onUpdate)
        m_onUpdate();
}

QCoro::Task<> AllPeersLoader::getAllPeers()
{
    if (m_loaded || m_loading)
        co_return;
    m_loading = true;
    QPointer self(this);
    FFI &ffi = m_context.globalFfi();
    // Both loads are started but not awaited: the merge below uses what is there now, and the
    // lists' changed signals bring a further merge when more arrives.
    if (ffi.recentPeers().peers().isEmpty())
        startTask(m_context.bind().mainLoadRecentPeers(), QStringLiteral("load recent peers: "));
    if (ffi.lanPeers().peers().isEmpty())
        startTask(m_context.bind().mainLoadLanPeers(), QStringLiteral("load lan peers: "));
    QElapsedTimer timer;
    timer.start();
    mergeAllPeers();
    const qint64 took = timer.elapsed();
    // A merge of 30 ms waits another 30 ms; one of 100 ms or more does not wait. The merged list
    // is already published, so only the end of the task is delayed, and nothing after the wait
    // touches the loader.
    if (took < 100) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(std::chrono::milliseconds(took));
        co_await wait;
    }
    Q_UNUSED(self);
}

QList<Peer> autocompleteOptions(const QString &text, const QList<Peer> &peers, bool loaded)
{
    // Tested before the placeholder, so clearing the field closes the popup even while nothing is
    // loaded.
    if (text.isEmpty())
        return {};
    if (peers.isEmpty() && !loaded)
        return {Peer{}};
    QString filter = text;
    QString digits = text;
    // "123 456" parses as a number once its blanks are gone, so the filter becomes "123456" and
    // finds an id stored without blanks. "my pc" is no number and keeps its blank, as does a run
    // of digits too long for 64 bits.
    digits.remove(QLatin1Char(' '));
    bool isNumber = false;
    digits.toLongLong(&isNumber);
    if (isNumber)
        filter = digits;
    filter = filter.toLower();
    QList<Peer> options;
    for (const Peer &peer : peers) {
        // A match may start anywhere: "45" finds the id 123456. The options keep the order of the
        // merged list.
        if (peer.id.toLower().contains(filter) || peer.username.toLower().contains(filter) ||
            peer.hostname.toLower().contains(filter) || peer.alias.toLower().contains(filter))
            options.append(peer);
    }
    return options;
}

int autocompleteListHeight(int count)
{
    // One, three and four rows get 47 pixels each plus 5: 52, 146 and 193. Two rows take the plain
    // 50 each, 100 in all. Five would need 250 and are cut to 200, where the list scrolls.
    int height = 50 * count;
    if (count == 1)
        height = 52;
    else if (count == 3)
        height = 146;
    else if (count == 4)
        height = 193;
    return qBound(0, height, 200);
}

// ---------------------------------------------------------------------------------------
// The proposal rows

AutocompletePeerDelegate::AutocompletePeerDelegate(WindowContext &context,
                                                   std::function<const Peer *(int)> peerAt,
                                                   QObject *parent)
    : QStyledItemDelegate(parent), m_context(context), m_peerAt(std::move(peerAt))
{}

QSize AutocompletePeerDelegate::sizeHint(const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    // The placeholder while nothing is gathered fills the 80-pixel box.
    const Peer *peer = m_peerAt ? m_peerAt(index.row()) : nullptr;
    // The view is set to uniform item sizes, so one height has to suit all rows shown; that holds
    // because the placeholder is only ever proposed alone.
    return {option.rect.width(), peer && peer->id.isEmpty() ? 78 : 47};
}

void AutocompletePeerDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const
{
    const Peer *shownPeer = m_peerAt ? m_peerAt(index.row()) : nullptr;
    if (!shownPeer)
        return;
    const Peer &peer = *shownPeer;
    const ThemeData &theme = themeOf(option.widget);
    if (peer.id.isEmpty()) {
        // Nothing gathered yet: a waiting ring in the middle of the box.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(QPen(QColor::fromRgba(kAccentColor), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock: the
        // arc starts at the top and runs 270 degrees, leaving the upper right quarter open.
        p->drawArc(QRectF(QPointF(option.rect.center()) - QPointF(10, 10), QSizeF(20, 20)),
                   90 * 16, 270 * 16);
        p->restore();
        return;
    }
    // The 5 pixels taken off the bottom are the gap between cards: a 47-pixel row leaves a card 42
    // high, so the 42-wide colour block is a square.
    const QRect row = option.rect.adjusted(5, 0, -5, -5);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(row), 5, 5);
    // The two fills are plain rectangles; the clip rounds the card's outer corners while the seam
    // between them stays straight. It is lifted before the icon and text are drawn.
    p->setClipPath(shape);
    p->fillRect(QRect(row.left(), row.top(), 42, row.height()), peerColor(peer));
    p->fillRect(QRect(row.left() + 42, row.top(), row.width() - 42, row.height()),
                (option.state & QStyle::State_Selected) ? theme.hoverColor : theme.background);
    p->setClipping(false);
    const QString platform = platformAssetName(peer.platform);
    if (!platform.isEmpty()) {
        const QPixmap icon = loadAssetPixmap(QStringLiteral(":/assets/%1.svg").arg(platform),
                                             QSize(30, 30));
        // 6 + 30 + 6 = 42 centres the icon in the colour block.
        p->drawPixmap(QRect(row.left() + 6, row.top() + 6, 30, 30), icon);
    }
    const int left = row.left() + 42 + 10;
    p->setPen(Qt::NoPen);
    p->setBrush(onlineDotColor(peer.online));
    // Takes the place from onlineDotRect, as helpEvent does, so the dot and its tooltip stay
    // together. The spare pixel on each side comes off here, leaving 6 by 6.
    p->drawEllipse(QRectF(onlineDotRect(option.rect)).adjusted(1, 1, -1, -1));
    QFont font = option.font;
    font.setPixelSize(textRolePixelSize(TextRole::titleSmall));
    p->setFont(font);
    p->setPen(theme.text);
    const QFontMetrics fm(font);
    const int nameLeft = left + 14;
    const int right = row.right() - 8;
    const QString name = peerAliasLine(peer);
    QString shown = fm.elidedText(name, Qt::ElideRight, right - nameLeft);
    p->drawText(QRect(nameLeft, row.top() + 3, right - nameLeft, 20), Qt::AlignLeft | Qt::AlignVCenter,
                shown);
    QFont small = font;
    small.setPixelSize(11);
    p->setFont(small);
    QColor dim = theme.text;
    dim.setAlphaF(0.6f);
    p->setPen(dim);
    if (!peer.alias.isEmpty()) {
        // Measured from the elided name, so the bracketed id follows what was really drawn. When
        // the name leaves no room before the right edge, the id is dropped.
        const int idLeft = nameLeft + fm.horizontalAdvance(shown) + 5;
        if (idLeft < right)
            p->drawText(QRect(idLeft, row.top() + 3, right - idLeft, 20),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(small).elidedText(QStringLiteral("(") + peer.id +
                                                           QStringLiteral(")"),
                                                       Qt::ElideRight, right - idLeft));
    }
    p->drawText(QRect(left, row.top() + 23, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(small).elidedText(peerUserHostLine(peer, false), Qt::ElideRight,
                                               right - left));
    // Looking up the tag colours goes through the context, so the dots are left out while it has
    // no bind.
    if (!peer.tags.isEmpty() && m_context.hasBind())
        paintTagDots(*p, QPointF(row.right() - 10, row.top() + 5), 3,
                     peerTagColors(m_context, peer));
    p->restore();
}

QRect AutocompletePeerDelegate::onlineDotRect(const QRect &rowRect)
{
    // The 6-pixel dot with a pixel around it, 10 pixels right of the coloured block.
    const QRect row = rowRect.adjusted(5, 0, -5, -5);
    return QRect(row.left() + 42 + 10 - 1, row.top() + 13 - 4, 8, 8);
}

bool AutocompletePeerDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                         const QStyleOptionViewItem &option,
                                         const QModelIndex &index)
{
    const Peer *peer = m_peerAt ? m_peerAt(index.row()) : nullptr;
    // The target is the 8-pixel rectangle grown by 2 on each side, 12 by 12, as the dot alone is
    // hard to hit. The placeholder has no dot and falls through to the base class.
    if (event && view && peer && !peer->id.isEmpty() && event->type() == QEvent::ToolTip &&
        onlineDotRect(option.rect).adjusted(-2, -2, 2, 2).contains(event->pos())) {
        QToolTip::showText(event->globalPos(),
                           translate(m_context, peer->online ? QStringLiteral("Online")
                                                             : QStringLiteral("Offline")),
                           view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

// ---------------------------------------------------------------------------------------
// RemoteIdAutocomplete

RemoteIdAutocomplete::RemoteIdAutocomplete(WindowContext &context, QLineEdit *field,
                                           QObject *parent)
    : QObject(parent), m_context(context), m_field(field),
      m_fieldObject(field), m_loader(new AllPeersLoader(context, this)),
      m_completer(new QCompleter(this))
{
    auto *model = new PeerListModel(this);
    model->setTagsLabel(peerPanelState(context).text(QStringLiteral("Tags")));
    m_completer->setModel(model);
    // update() has already filtered the rows, also by user name, host and alias; the completer
    // must show them as they are instead of matching its own prefix.
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setMaxVisibleItems(4);
    auto *popup = new QListView;
    popup->setObjectName(QStringLiteral("remoteIdProposals"));
    popup->setUniformItemSizes(true);
    popup->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    popup->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_completer->setPopup(popup);
    // Set after the popup: setting the popup gives it the completer's own delegate.
    // The completer shows the proposals in their order: a row of the list is a proposal.
    popup->setItemDelegate(new AutocompletePeerDelegate(
        context,
        [this](int row) -> const Peer * {
            // Reads m_options at the time of the call, not a copy. A row outside it gives null,
            // for which paint draws nothing. The pointer is good only until the next update()
            // replaces the list.
            return row >= 0 && row < m_options.size() ? &m_options[row] : nullptr;
        },
        popup));
    // setWidget, unlike QLineEdit::setCompleter, leaves the field's text alone: filling it is the
    // job of the handler below, and opening the popup that of update().
    m_completer->setWidget(field);
    QObject::connect(m_completer, qOverload<const QModelIndex &>(&QCompleter::activated), this,
                     [this, model](const QModelIndex &index) {
                         // The field may be gone, and the row is checked against the model before
                         // peerAt is asked for it. Choosing the waiting placeholder does nothing,
                         // as it has no id.
                         if (!m_field || !index.isValid() || index.row() >= model->rowCount())
                             return;
                         const Peer &peer = model->peerAt(index.row());
                         if (peer.id.isEmpty())
                             return;
                         m_field->setText(formatID(peer.id));
                         // After the completer is done with the field, which focuses it.
                         QTimer::singleShot(0, m_field, [field = m_field] {
                             if (field)
                                 field->clearFocus();
                         });
                     });
    // textEdited comes from the user's edits only, so the setText above does not open the
    // proposals again.
    QObject::connect(field, &QLineEdit::textEdited, this, [this] { update(); });
    field->installEventFilter(this);
    m_loader->init([this] {
        // A merge only refreshes a popup that is already open, for instance turning the
        // placeholder into real rows; it never opens one on its own.
        if (m_field && m_field->hasFocus() && m_completer->popup()->isVisible())
            update();
    });
}

QWidget *RemoteIdAutocomplete::popup() const
{
    return m_completer->popup();
}

void RemoteIdAutocomplete::update()
{
    if (!m_field)
        return;
    // Replaced before the model's rows, so that a view reacting to the model's change already
    // finds the new peers through the delegate.
    m_options = autocompleteOptions(m_field->text(), m_loader->peers, m_loader->loaded());
    auto *model = static_cast<PeerListModel *>(m_completer->model());
    model->setPeers(m_options);
    if (m_options.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    const int width = qMin(319, m_field->width());
    // The list is a window of its own: it takes the window's theme in force.
    m_context.theme().applyTo(m_completer->popup());
    // The rectangle covers the whole field, so the popup is placed against the field's edge and
    // not over its text. complete() also sizes the popup by its own reckoning, which is why the
    // fixed size is set after it.
    m_completer->complete(QRect(0, 0, width, m_field->height()));
    QWidget *list = m_completer->popup();
    const bool placeholder = m_options.size() == 1 && m_options.first().id.isEmpty();
    list->setFixedSize(width, placeholder ? 80 : autocompleteListHeight(int(m_options.size())));
}

// Starts the first load when the field gains focus. The two loader flags keep later focus changes
// from starting it again, and without a bind the next focus tries anew. The event is passed on, so
// the field still handles it.
bool RemoteIdAutocomplete::eventFilter(QObject *watched, QEvent *event)
{
    // The event's kind first: the field sends events while it is being destroyed too.
    if (event->type() == QEvent::FocusIn && watched == m_fieldObject && !m_loader->loaded() &&
        !m_loader->loading() && m_context.hasBind())
        startTask(m_loader->getAllPeers(), QStringLiteral("load all peers: "));
    return QObject::eventFilter(watched, event);
}

} // namespace kv
