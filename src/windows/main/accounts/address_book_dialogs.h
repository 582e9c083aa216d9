// The address book's tag chip and the dialogs that edit peers and tags of the address books:
// tags of peers, adding peers to a book, delete confirmation, note, shared password,
// rename, "Exist in", and the panel's "Add ID" and "Add Tag". Each dialog gathers input,
// shows progress while its call runs (OK and Enter do nothing meanwhile) and leaves the
// change to the address-book registry.
#pragma once

#include "models/peers/peer_model.h"
#include "utils/schedule.h"

#include <QColor>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class WindowContext;

// One tag of the current book: selected (in the tag's colour, white text and dot) or not
// (the theme's background, a dot in the tag's colour). "Untagged" has no dot and no menu.
// With the menu flag, a right click or a long press opens "Rename", "Change Color" and
// "Delete". The long press is timed through the scheduler (tests drive it without waiting).
class AddressBookTag : public QWidget {
    Q_OBJECT

public:
    using Selected = std::function<QStringList()>;

    AddressBookTag(WindowContext &context, QString name, Selected selected,
                   std::function<void()> onTap, bool showMenu, QWidget *parent = nullptr,
                   Scheduler schedule = scheduleOnTimer);

    const QString &name() const { return m_name; }
    bool isSelected() const;
    bool hasMenu() const;
    QSize sizeHint() const override;
    // Opens the chip's menu at a global position (nothing without a menu).
    void openMenu(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QString shownText() const;

    WindowContext &m_context;
    QString m_name;
    Selected m_selected;
    std::function<void()> m_onTap;
    bool m_showMenu;
    bool m_pressed = false;
    // A press held still this long opens the menu; its release is then no tap.
    static constexpr std::chrono::milliseconds kLongPress{500};
    Scheduler m_schedule;
    std::shared_ptr<void> m_longPress; // the pending long press; reset cancels it
    bool m_longPressed = false;
    QPoint m_pressAt; // global: where the menu opens
};

// The rename check of a tag: on the trimmed text, empty is refused, "Untagged" (or its
// translation) is refused, and another tag of the book is refused.
std::optional<QString> validateTagRename(WindowContext &context, const QString &oldName,
                                         const QString &text);

// Splits the "Add Tag" text at runs of blanks, commas and semicolons (after trimming).
QStringList splitTagNames(const QString &text);
// The reserved name among the names ("Untagged" or its translation), if any.
std::optional<QString> reservedTagName(WindowContext &context, const QStringList &names);

using Validator = std::function<std::optional<QString>(const QString &text)>;

// Rename: the trimmed text goes to onSubmit unless the validator refuses it.
void renameDialog(WindowContext &context, const QString &oldName,
                  std::function<void(QString)> onSubmit, Validator validator = {},
                  std::function<void()> onCancel = {});
// Tags of a peer or peers: chips of the current book's tags; OK awaits onSubmit(selection).
void editAbTagDialog(WindowContext &context, QStringList tags,
                     std::function<QCoro::Task<>(QStringList)> onSubmit);
// Adds copies of the peers (without "password" and "hash") to a chosen writable book.
QCoro::Task<> addPeersToAbDialog(WindowContext &context, QList<Peer> peers);
// The question (already composed and translated); OK awaits onSubmit, then closes.
void deleteConfirmDialog(WindowContext &context, std::function<QCoro::Task<>()> onSubmit,
                         const QString &title);
void editAbPeerNoteDialog(WindowContext &context, const QString &id);
void setSharedAbPasswordDialog(WindowContext &context, const QString &abName, const Peer &peer);
// The books holding an id, in one text.
void existInDialog(WindowContext &context, const QString &text);
// The panel's "Add Tag" and "Add ID" (the latter opens nothing when the book is full).
void abAddTagDialog(WindowContext &context);
void addIdToCurrentAbDialog(WindowContext &context);

} // namespace kv
