// The application shell's views: the theme's controls, toasts, banners, counters, icons and
// the pages of every window kind.
#include "gallery.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "views/chat/unread_counter.h"
#include "views/controls/small_views.h"
#include "views/dialogs/toast.h"
#include "windows/install/install_page.h"
#include "windows/main/banners.h"
#include "windows/main/main_tab_page.h"
#include "windows/remote/remote_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using namespace kv;

namespace {

// Builds the gallery entries for the shell's controls, its small views and its window pages.
// column() stacks loose widgets on a new page, while styled() and button() make the theme's
// variants by setting dynamic properties on plain Qt widgets. The values that the banner and the
// counters watch live in one static Observables, so they are shared between entries and outlast
// the views. The entries for toasts and for the remote page have a second step that runs on the
// finished view; the others are complete once built.
QWidget *column(QWidget *parent, const QList<QWidget *> &children)
{
    auto *view = new QWidget(parent);
    auto *layout = new QVBoxLayout(view);
    for (QWidget *child : children) {
        // The view becomes the owner here, which is why callers can pass widgets made without a
        // parent.
        child->setParent(view);
        layout->addWidget(child);
    }
    // Takes up the spare height, so that the children stay together at the top.
    layout->addStretch();
    return view;
}

// The role is stored in the kvText property, which a style sheet can select by. It is set before
// the label is first shown; a property changed after that does not restyle a widget until it is
// polished again.
QLabel *styled(const QString &text, const char *role)
{
    auto *label = new QLabel(text);
    label->setProperty("kvText", role);
    return label;
}

QPushButton *button(const QString &text, const char *role = nullptr, bool enabled = true)
{
    auto *b = new QPushButton(text);
    // Without a role the property stays unset, and the button keeps the theme's default look, the
    // one labelled Filled in theme-controls.
    if (role)
        b->setProperty("kvRole", role);
    b->setEnabled(enabled);
    return b;
}

// Observables that outlive the views built on them.
struct Observables {
    QProperty<QString> error{
        gallery::outside(QStringLiteral("Failed to connect to the address book server"))};
    QProperty<bool> loading{false};
    QProperty<int> unread{7};
    // Three digits beside the single digit above, so the counter is seen with a long and a short
    // number.
    QProperty<int> many{100};
};

// Built on the first call and not at program start, so the strings are made when an entry first
// needs them. The object then lives until the program ends, and views may hold on to its
// properties. Entries share it, so a value changed by one view is seen by the others.
Observables &observables()
{
    static Observables values;
    return values;
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << gallery::Entry{"theme-controls", QSize(420, 420), [](WindowContext &, QWidget *parent) {
                               // This widget, the field, the combo box and the list are made
                               // without a parent; column() takes them over below.
                               auto *buttons = new QWidget;
                               auto *row = new QHBoxLayout(buttons);
                               row->addWidget(button("Filled"));
                               row->addWidget(button("Outlined", "outlined"));
                               row->addWidget(button("Text", "text"));
                               row->addWidget(button("Disabled", nullptr, false));
                               auto *field = new QLineEdit;
                               field->setPlaceholderText("Hint text");
                               auto *combo = new QComboBox;
                               combo->addItems({"Follow system", "Light", "Dark"});
                               auto *list = new QListWidget;
                               // Thirty rows are more than the list can show at this size, so its
                               // scroll bar is seen as well.
                               for (int i = 0; i < 30; ++i)
                                   list->addItem(QStringLiteral("Row %1").arg(i));
                               return column(parent,
                                             {styled("Large title", "titleLarge"),
                                              styled("Small title", "titleSmall"),
                                              styled("Body text of a page", "body"),
                                              styled("Small body text", "bodySmall"),
                                              styled("Large label", "labelLarge"), buttons, field,
                                              combo, new QCheckBox("A check box"), list});
                           }};

    list << gallery::Entry{"toast", QSize(420, 200),
                           [](WindowContext &context, QWidget *parent) {
                               return new TitledPage(context, "Page under a toast", parent);
                           },
                           [](WindowContext &context, QWidget *) {
                               // A toast goes away by itself, and a whole minute keeps it up while
                               // the entry is being looked at. It is raised in the second step
                               // because it needs a finished page to lie over.
                               showToast(context, "Export server configuration successfully",
                                         std::chrono::minutes(1));
                           }};

    list << gallery::Entry{"error-banner", QSize(480, 90),
                           [](WindowContext &context, QWidget *parent) {
                               // The shared values are used because locals would be gone as soon
                               // as this function returned, while the banner goes on watching its
                               // error and loading state.
                               Observables &o = observables();
                               return column(parent, {buildErrorBanner(
                                                         context, [] {}, o.error, o.loading)});
                           }};

    list << gallery::Entry{"network-error", QSize(360, 220),
                           [](WindowContext &context, QWidget *parent) {
                               return networkErrorWidget(context, parent);
                           }};

    list << gallery::Entry{
        "home-left-pane", QSize(320, 300), [](WindowContext &context, QWidget *parent) {
            return column(parent,
                          {loadLogo(), loadPowered(context), buildPresetPasswordWarning(context)});
        }};

    list << gallery::Entry{"unread-counters", QSize(260, 90), [](WindowContext &, QWidget *parent) {
                               Observables &o = observables();
                               auto *row = new QWidget(parent);
                               auto *layout = new QHBoxLayout(row);
                               layout->addWidget(new QLabel("Chat"));
                               // The builder is given the property's address, so the property must
                               // outlive the label. This one and the top-right variant below watch
                               // the same value and show the same count.
                               layout->addWidget(unreadMessageCountBuilder(&o.unread));
                               // The second argument replaces the builder's default, so this
                               // counter differs from the first in more than its number.
                               layout->addWidget(unreadMessageCountBuilder(&o.many, 24));
                               layout->addWidget(unreadTopRightBuilder(&o.unread));
                               layout->addStretch();
                               return row;
                           }};

    list << gallery::Entry{
        "icons", QSize(420, 120), [](WindowContext &context, QWidget *parent) {
            auto *row = new QWidget(parent);
            auto *layout = new QHBoxLayout(row);
            layout->addWidget(loadIcon(50));
            // The image is chosen by this text, so the spelling counts, down to the space in Mac
            // OS.
            for (const char *platform : {"Mac OS", "Linux", "Android", "Windows"})
                layout->addWidget(getPlatformImage(platform, 50));
            // Drives are drawn in the icon colour at 70 %.
            QColor tint = context.theme().data().palette().color(QPalette::WindowText);
            // tint is a copy of the palette's colour, so the theme itself is not changed.
            tint.setAlphaF(0.7f);
            auto *drive = new QLabel;
            // Scaled first and tinted afterwards, so the colour is applied to the final pixels.
            // The aspect ratio is kept, so an image that is not square fills 50 pixels on one side
            // and less on the other.
            drive->setPixmap(QPixmap::fromImage(
                svgColor(iconHardDrive(context).scaled(50, 50, Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation),
                         tint)));
            layout->addWidget(drive);
            layout->addStretch();
            return row;
        }};

    // The program's icon as every window carries it, at the sizes the desktop draws it.
    list << gallery::Entry{"program-icon", QSize(600, 150), [](WindowContext &, QWidget *parent) {
                               auto *row = new QWidget(parent);
                               auto *layout = new QHBoxLayout(row);
                               // Read from the application, so it has to be set there before this
                               // entry is built; an unset icon gives empty labels.
                               const QIcon icon = QApplication::windowIcon();
                               for (const int size : {16, 24, 32, 48, 64, 128}) {
                                   auto *label = new QLabel;
                                   // QIcon may give a smaller pixmap than the one asked for, so a
                                   // size that the icon lacks can show up here as a picture too
                                   // small for its place in the row.
                                   label->setPixmap(icon.pixmap(size, size));
                                   // Aligned at the bottom, so that the sizes from 16 to 128 stand
                                   // on one line and are easy to compare.
                                   layout->addWidget(label, 0, Qt::AlignBottom);
                               }
                               layout->addStretch();
                               return row;
                           }};

    list << gallery::Entry{"radio-rows", QSize(300, 120), [](WindowContext &, QWidget *parent) {
                               // The first number is the row's own value and the second the chosen
                               // one. With 1 chosen, the rows 0 and 2 are off and Small tiles is
                               // on.
                               return column(parent,
                                             {getRadio(new QLabel("Big tiles"), 0, 1, {}),
                                              getRadio(new QLabel("Small tiles"), 1, 1, {}),
                                              getRadio(new QLabel("List"), 2, 1, {}, true)});
                           }};

    // The main page needs no session, so the entry has no second step.
    list << gallery::Entry{"page-main", QSize(320, 160),
                           [](WindowContext &c, QWidget *p) { return new DesktopTabPage(c, p); }};
    // The remote-control window's screen with the simulated peer's frame in its tab.
    list << gallery::Entry{"page-remote", QSize(640, 400),
                           [](WindowContext &c, QWidget *p) -> QWidget * {
                               // The id has to match the key that waitForSession looks for; with
                               // another one the wait would find no page and return at once.
                               const QJsonObject params{{"id", "123456789"}, {"windowId", 0}};
                               // Builds the window's whole screen, where the remote-window entry
                               // builds the tab page by itself. Both take the same parameters and
                               // go through the same wait, with the quality monitor on.
                               return new DesktopRemoteScreen(c, params, p);
                           },
                           [](WindowContext &c, QWidget *) { gallery::waitForSession(c, true); }};
}
