// The panels around the address-book and accessible-devices peer views: signed out they
// offer "Login", on a network error the network-error view, else the error banners, the
// side panel (book chooser, tags and permission; or device groups and users) and the view.
#pragma once

#include "models/accounts/group_model.h"
#include "utils/schedule.h"

#include <QAbstractListModel>
#include <QColor>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QProperty>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QLabel;

namespace kv {

class AddressBookTag;
class BookDropdownButton;
class BaseAb;
class PeersView;
class WindowContext;
class WrapRow;

// The books in dropdown order: "My address book" first, then the others by their lower
// case; an empty entry stands for the divider after the personal book (when others follow).
QStringList orderedBookNames(const QStringList &names);
// The left list of the accessible devices: groups then users whose name contains the search
// text, both without case.
struct AccessibleItems {
    QStringList groups;
    QStringList users;
};
AccessibleItems accessibleItems(const QList<DeviceGroupPayload> &groups,
                                const QList<UserPayload> &users, const QString &search);
// A tap on a group (or user) item: selects it, or clears the selection when the name is the
// selected one.
void tapAccessibleItem(GroupModel &model, const QString &name, bool deviceGroup);

// The rows of the accessible devices' left list: the device groups and then the users whose
// name holds the search text without case, each row with its name and kind, whether it is
// the signed-in user and whether it is selected. Each list is lower-cased once, when it
// changes; a search filters those names, a tap only marks rows.
class AccessibleItemsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { NameRole = Qt::UserRole, GroupRole, MeRole, SelectedRole };

    explicit AccessibleItemsModel(QObject *parent = nullptr);
    // Shows the rows of these lists that hold the search text; nothing changes for the same
    // lists (shared, as the model hands them out) and the same text.
    void show(const QList<DeviceGroupPayload> &groups, const QList<UserPayload> &users,
              const QString &search);
    // The signed-in user's name and the selection.
    void mark(const QString &me, const QString &selected, bool groupSelected);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<DeviceGroupPayload> m_groups;
    QList<UserPayload> m_users;
    QStringList m_groupsLower, m_usersLower;
    QString m_needle;
    bool m_filtered = false;
    std::vector<int> m_shownGroups, m_shownUsers;
    QString m_me, m_selected;
    bool m_groupSelected = false;
};

class AddressBookPanel : public QWidget {
    Q_OBJECT

public:
    AddressBookPanel(WindowContext &context, PeersView *view, QWidget *parent = nullptr);

    // Opens the side panel's menu at a global position.
    void openMenu(QPoint globalPos);
    QWidget *sidePanel() const { return m_side; }
    BookDropdownButton *bookChooser() const { return m_bookButton; }
    // The icons of the permission row (personal, or the shared book's rule and owner).
    QList<QWidget *> permissionIcons() const;

private:
    void scheduleRefresh();
    void refresh();
    void rebindBook();
    void chooseBook(const QString &name);
    void refreshPermission(BaseAb &book, bool legacy);
    void refreshTags(BaseAb &book);

    WindowContext &m_context;
    PeersView *m_view;
    QStackedWidget *m_stack;
    QWidget *m_main;
    QProgressBar *m_progress;
    QWidget *m_firstPull;
    QWidget *m_banners;
    QWidget *m_side;
    BookDropdownButton *m_bookButton;
    QWidget *m_tagHeader;
    QScrollArea *m_tagScroll;
    QWidget *m_permission;
    NextTurn m_refreshNext{this, [this] { refresh(); }};
    QPointer<QObject> m_boundBook;
    // What the tag chips were made from.
    QPointer<QObject> m_chipsBook;
    QStringList m_chipsSource;
    bool m_chipsSorted = false;
    bool m_chipsWritable = false;
    QStringList m_chipsSelected;
    QMap<QString, qint64> m_chipsColors;
    QHash<QString, QPointer<AddressBookTag>> m_chips;
    std::vector<QPropertyNotifier> m_notifiers;
    std::vector<QPropertyNotifier> m_bookNotifiers;
    QList<QMetaObject::Connection> m_bookConnections;
    // The book's peers changed since the view last matched them.
    bool m_peersChanged = true;
    // What the permission row was made of: each icon's kind and tooltip, and their colour.
    bool m_permissionMade = false;
    QList<std::pair<int, QString>> m_permissionShown;
    QColor m_permissionColor;
};

class MyGroupPanel : public QWidget {
    Q_OBJECT

public:
    MyGroupPanel(WindowContext &context, PeersView *view, QWidget *parent = nullptr);
    QLineEdit *searchField() const { return m_search; }
    QListView *itemList() const { return m_list; }

private:
    void scheduleRefresh();
    void refresh();

    WindowContext &m_context;
    PeersView *m_view;
    QStackedWidget *m_stack;
    QWidget *m_main;
    QLineEdit *m_search;
    AccessibleItemsModel *m_items;
    QListView *m_list;
    NextTurn m_refreshNext{this, [this] { refresh(); }};
    std::vector<QPropertyNotifier> m_notifiers;
    // The peers changed since the view last matched them.
    bool m_peersChanged = true;
};

} // namespace kv
