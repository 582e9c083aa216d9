// The panels around the address-book and accessible-devices peer views: signed out they
// offer "Login", on a network error the network-error view, else the error banners, the
// side panel (book chooser, tags and permission; or device groups and users) and the view.
#pragma once

#include "models/group_model.h"
#include "utils/schedule.h"

#include <QPointer>
#include <QProperty>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QLabel;

namespace kv {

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
    std::vector<QPropertyNotifier> m_notifiers;
    std::vector<QPropertyNotifier> m_bookNotifiers;
    QList<QMetaObject::Connection> m_bookConnections;
};

class MyGroupPanel : public QWidget {
    Q_OBJECT

public:
    MyGroupPanel(WindowContext &context, PeersView *view, QWidget *parent = nullptr);
    QLineEdit *searchField() const { return m_search; }
    QListWidget *itemList() const { return m_list; }

private:
    void scheduleRefresh();
    void refresh();

    WindowContext &m_context;
    PeersView *m_view;
    QStackedWidget *m_stack;
    QWidget *m_main;
    QLineEdit *m_search;
    QListWidget *m_list;
    NextTurn m_refreshNext{this, [this] { refresh(); }};
    std::vector<QPropertyNotifier> m_notifiers;
};

} // namespace kv
