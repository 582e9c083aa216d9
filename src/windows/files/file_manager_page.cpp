/*
 * Shows a file transfer session as two folder panes, this computer and the peer, with a job list
 * beside them, and hosts such sessions as tabs of one window. Each FileManagerView sends clicks,
 * typed paths and menu choices to its FileController, then redraws from the controller's signals
 * instead of from the call's result. FileManagerPage owns the session object, starts it when first
 * shown and, on destruction, hands it to the window until its asynchronous shutdown is done. Many
 * actions are coroutines that can outlast their view, so they hold a QPointer and test it after
 * waiting.
 */
#include "windows/files/file_manager_page.h"

#include "generated_bridge.h"
#include "models/files/file_model.h"
#include "models/session/model.h"
#include "models/window/formatter.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/path_util.h"
#include "platform/wake_lock.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/controls/text_format.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/dialogs/toast.h"
#include "views/menus/menu_entries.h"
#include "views/menus/popup_menu.h"
#include "windows/shared/tab_controller.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kv {

namespace {

QColor accent()
{
    return QColor::fromRgba(0xFF0071FF);
}

// The breadcrumb strip: a wheel turn scrolls it sideways by a quarter of its delta.
class CrumbScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // One notch of an ordinary wheel gives 120, so the strip moves by 30 pixels, to the left when
    // the wheel is turned away from the user. Accepting the event keeps it from scrolling anything
    // behind the strip.
    void wheelEvent(QWheelEvent *event) override
    {
        QScrollBar *bar = horizontalScrollBar();
        bar->setValue(bar->value() - event->angleDelta().y() / 4);
        event->accept();
    }
};

// The transfer button: "Send" and a right arrow, or a left arrow and "Receive".
class TransferButton : public QWidget {
public:
    TransferButton(WindowContext &context, bool isLocal, std::function<void()> onPressed,
                   QWidget *parent)
        : QWidget(parent), m_isLocal(isLocal), m_onPressed(std::move(onPressed))
    {
        setObjectName(QStringLiteral("transferButton"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(30);
        m_text = translate(context, isLocal ? QStringLiteral("Send") : QStringLiteral("Receive"));
        // The painted content needs the text plus 22 pixels, so 50 leaves a margin of 14 on each
        // side.
        setMinimumWidth(fontMetrics().horizontalAdvance(m_text) + 50);
    }
    // Whether the selection is not empty (the filled look) and valid (it acts): a selection
    // of drives only keeps the filled look, though nothing can be sent.
    void setState(bool any, bool valid)
    {
        // Selection changes come often, for instance while several rows are picked; without a
        // difference there is no repaint. Disabling the widget is what stops clicks, since Qt
        // sends no mouse events to a disabled widget.
        if (any == m_any && valid == isEnabled())
            return;
        m_any = any;
        setEnabled(valid);
        update();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_text) + 50, 30}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The theme's filled button: the accent with white text while something is
        // selected, the disabled fill and text while nothing is, as every disabled filled
        // button is drawn.
        const ThemeData &theme = themeOf(this);
        const bool acts = m_any;
        p.setBrush(acts ? theme.filledButton : theme.filledButtonDisabled);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        const QColor ink = acts ? QColor(Qt::white) : theme.disabledText;
        const QPixmap arrow = loadAssetPixmap(QStringLiteral(":/assets/arrow.svg"), {16, 16}, ink);
        const int textWidth = fontMetrics().horizontalAdvance(m_text);
        const int total = textWidth + 6 + 16;
        // With a text 40 wide, total is 62 and a 90-wide button gives left = 14. "Send" then has
        // its text at 14 to 54 and its arrow at 60 to 76; "Receive" has the arrow at 14 to 30 and
        // the text at 36 to 76.
        const int left = (width() - total) / 2;
        p.setPen(ink);
        QRectF arrowBox;
        QRectF textBox;
        if (m_isLocal) {
            textBox = QRectF(left, 0, textWidth, height());
            arrowBox = QRectF(left + textWidth + 6, height() / 2.0 - 8, 16, 16);
        } else {
            arrowBox = QRectF(left, height() / 2.0 - 8, 16, 16);
            textBox = QRectF(left + 22, 0, textWidth, height());
        }
        p.drawText(textBox, Qt::AlignCenter, m_text);
        p.save();
        // The origin moves to the arrow's centre, so that the half turn for the remote side spins
        // the picture in place and one asset serves both directions.
        p.translate(arrowBox.center());
        if (!m_isLocal)
            p.rotate(180);
        p.drawPixmap(QRectF(-8, -8, 16, 16), arrow, QRectF());
        p.restore();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Acts on release inside the button, so a press can be taken back by moving the pointer
        // away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            m_onPressed)
            m_onPressed();
    }
    // QWidget ignores a press by default, which would pass it to the parent; accepting it makes
    // the release arrive here too.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

private:
    bool m_isLocal;
    std::function<void()> m_onPressed;
    QString m_text;
    bool m_any = false;
};

QString sideTitle(bool isLocal)
{
    return isLocal ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer");
}

} // namespace

// --- ToolIcon --------------------------------------------------------------------------------

// --- FileManagerView -------------------------------------------------------------------------

namespace {

// The inactive cross of the search button while a path is typed: the theme's divider
// colour, darkened where needed to the 3:1 an icon needs on the button's card colour.
QColor inactiveIconColor(const ThemeData &theme)
{
    return ensureContrast(theme.tabbar.dividerColor, theme.cardBackground, 3.0);
}

} // namespace

// The toolbar is built first because later steps use the widgets it stores in members, such as the
// badge, the crumb row and the transfer button. Header and list share m_widths, which is why a
// change of widths in the header has to repaint the list.
FileManagerView::FileManagerView(WindowContext &context, FileController &controller,
                                 FileManagerPage &page, QWidget *parent)
    : QWidget(parent), m_context(context), m_controller(controller), m_page(page),
      m_model(controller)
{
    setObjectName(controller.isLocal() ? QStringLiteral("localPane")
                                       : QStringLiteral("remotePane"));
    // The list shows the rows through this proxy, which applies the search text; m_model keeps the
    // entries unfiltered.
    m_proxy.setSourceModel(&m_model);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(buildToolbar());
    m_header = new FileListHeader(context, controller, m_widths, this);
    layout->addWidget(m_header);
    m_list = new FileListView(context, m_model, m_proxy, m_widths, this);
    if (context.hasBind())
        m_list->doubleClickMs = doubleClickTime(context);
    layout->addWidget(m_list, 1);
    connect(m_header, &FileListHeader::widthsChanged, m_list->viewport(),
            qOverload<>(&QWidget::update));
    // The selection belongs to the folder being left, so it is emptied before the next one is
    // opened. Otherwise a later send or delete could act on entries no longer in view.
    connect(m_list, &FileListView::opened, this, [this](const EntryPtr &entry) {
        m_controller.selectedItems().clear();
        startTask(m_controller.openDirectory(entry->path), QStringLiteral("open entry: "));
    });
    connect(m_list, &FileListView::contextMenuRequested, this, [this](int row, QPoint at) {
        startTask(showContextMenu(row, at), QStringLiteral("context menu: "));
    });
    connect(&controller.selectedItems(), &SelectedItems::changed, this,
            &FileManagerView::updateSelectionViews);
    connect(&controller, &FileController::directoryChanged, this, [this] {
        // A new order of the same folder keeps its crumbs.
        if (breadcrumbs() != m_crumbsShown) {
            rebuildBreadcrumbs();
            scrollBreadcrumbsToEnd();
        }
        // The path field shows the folder and has to follow it. In search mode the field holds the
        // search text and is left alone.
        if (m_status == LocationStatus::pathLocation)
            rebuildLocationField();
    });
    // The options say whether this side is a Windows system, which changes how a path is split and
    // joined. The badge is tried again here as well, since its earlier request may have been
    // skipped or have come back empty.
    connect(&controller, &FileController::optionsChanged, this, [this] {
        rebuildBreadcrumbs();
        scrollBreadcrumbsToEnd();
        fillPlatformBadge();
    });
    rebuildBreadcrumbs();
    updateSelectionViews();
    // The icons drawn in a theme colour take the colours of a new theme.
    followTheme(this, [this](const ThemeData &theme) {
        // The loop gives every glyph outside the badge the same colour. The steps after it restore
        // the exceptions: the inactive cross while a path is typed and the dimmed delete icon of
        // an empty or invalid selection.
        const QColor ink = theme.tabbar.unSelectedTextColor;
        for (ToolIcon *glyph : findChildren<ToolIcon *>()) {
            if (!m_badge->isAncestorOf(glyph)) // the side's platform, in its own colours
                glyph->setColor(ink);
        }
        if (m_status == LocationStatus::pathLocation)
            m_searchIcon->setColor(inactiveIconColor(theme));
        // New crumbs start scrolled to their beginning: the deepest folder is brought back.
        rebuildBreadcrumbs();
        scrollBreadcrumbsToEnd();
        updateSelectionViews();
        m_transfer->update(); // its colours follow the theme
    });
}

bool FileManagerView::isLocal() const
{
    return m_controller.isLocal();
}

// Makes one toolbar button. The tooltip's untranslated text also becomes the object name, so the
// name does not vary with the language; turn rotates the glyph, which lets one arrow asset serve
// Back, Parent directory and Root.
MenuButton *FileManagerView::toolButton(const QString &asset, int turn, const QString &tooltip,
                                        std::function<void()> onPressed, ToolIcon **icon)
{
    const ThemeData &theme = m_context.theme().data();
    auto *glyph = new ToolIcon(asset, 18, theme.tabbar.unSelectedTextColor, turn);
    // Handed out to callers that recolour or replace the glyph later, as the search and delete
    // buttons do.
    if (icon)
        *icon = glyph;
    auto *button = new MenuButton(std::move(onPressed), theme.cardBackground, theme.hoverColor,
                                  glyph, tooltip.isEmpty() ? QString() : translate(m_context, tooltip));
    // The glyph may be replaced (search and clear); the view recolours the one in place.
    followTheme(button, [button](const ThemeData &theme) {
        button->setColors(theme.cardBackground, theme.hoverColor);
    });
    button->setObjectName(tooltip.isEmpty() ? QStringLiteral("inactiveButton") : tooltip);
    return button;
}

// Fills the members that the rest of the view works on, from the badge to the transfer button. The
// handlers may mention parts that do not exist yet, such as the list, as they run on a click and
// not during construction.
QWidget *FileManagerView::buildToolbar()
{
    const ThemeData &theme = m_context.theme().data();
    auto *bar = new QWidget(this);
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Row 1: the side's badge and title.
    auto *badgeRow = new QHBoxLayout;
    m_badge = new QWidget(bar);
    m_badge->setObjectName(QStringLiteral("sideBadge"));
    m_badge->setFixedSize(50, 50);
    m_badge->setAutoFillBackground(false);
    // The selector names the badge itself, so the blue background is not inherited by the progress
    // circle or the platform image inside it.
    m_badge->setStyleSheet(QStringLiteral("QWidget#sideBadge { background: #0071FF; "
                                          "border-radius: 8px; }"));
    auto *badgeLayout = new QVBoxLayout(m_badge);
    badgeLayout->setContentsMargins(8, 8, 8, 8);
    // Stands in until showPlatform() has a platform to draw and deletes it.
    badgeLayout->addWidget(new CircularProgressIndicator(m_badge), 0, Qt::AlignCenter);
    auto *title = new QLabel(translate(m_context, sideTitle(isLocal())), bar);
    title->setObjectName(QStringLiteral("sideTitle"));
    QFont titleFont = roleFont(title->font(), TextRole::labelLarge);
    titleFont.setBold(true);
    title->setFont(titleFont);
    badgeRow->addWidget(m_badge);
    badgeRow->addSpacing(10);
    badgeRow->addWidget(title, 1);
    column->addLayout(badgeRow);
    fillPlatformBadge();

    // Row 2: navigation, the location bar, search and refresh.
    auto *nav = new QHBoxLayout;
    nav->setSpacing(4);
    nav->addWidget(toolButton(QStringLiteral(":/assets/arrow.svg"), 180, QStringLiteral("Back"),
                              [this] {
                                  // The selected entries are those of the current folder, so they
                                  // are dropped before it changes.
                                  m_controller.selectedItems().clear();
                                  startTask(m_controller.goBack(), QStringLiteral("go back: "));
                              }));
    nav->addWidget(toolButton(QStringLiteral(":/assets/arrow.svg"), 270,
                              QStringLiteral("Parent directory"), [this] {
                                  m_controller.selectedItems().clear();
                                  startTask(m_controller.goToParentDirectory(),
                                            QStringLiteral("go to parent: "));
                              }));

    m_locationBox = new QFrame(bar);
    m_locationBox->setObjectName(QStringLiteral("locationBar"));
    followTheme(m_locationBox, [box = m_locationBox](const ThemeData &theme) {
        box->setStyleSheet(
            QStringLiteral("QFrame#locationBar { background: %1; border-radius: 8px; }")
                .arg(theme.cardBackground.name(QColor::HexArgb)));
    });
    m_locationBox->setFixedHeight(34);
    // A QFrame has no click signal. eventFilter() watches for the button's release on it instead.
    m_locationBox->installEventFilter(this);
    auto *locationLayout = new QHBoxLayout(m_locationBox);
    locationLayout->setContentsMargins(6, 0, 2, 0);
    locationLayout->setSpacing(0);
    m_location = new QStackedWidget(m_locationBox);
    m_breadArea = new CrumbScrollArea(m_location);
    m_breadArea->setObjectName(QStringLiteral("breadcrumbs"));
    m_breadArea->setFrameShape(QFrame::NoFrame);
    // The bar is merely hidden: its value still holds the scroll position, which the wheel and the
    // glide to the last crumb both change.
    m_breadArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_breadArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_breadArea->setWidgetResizable(true);
    m_breadArea->viewport()->setAutoFillBackground(false);
    m_breadArea->setStyleSheet(QStringLiteral("background: transparent;"));
    m_breadRow = new QWidget;
    auto *crumbs = new QHBoxLayout(m_breadRow);
    crumbs->setContentsMargins(0, 0, 0, 0);
    crumbs->setSpacing(0);
    m_breadArea->setWidget(m_breadRow);
    auto *fieldRow = new QWidget(m_location);
    auto *fieldLayout = new QHBoxLayout(fieldRow);
    fieldLayout->setContentsMargins(0, 0, 0, 0);
    fieldLayout->setSpacing(6);
    m_locationIcon = new ToolIcon(QStringLiteral(":/assets/folder.svg"), 16,
                                  theme.tabbar.unSelectedTextColor, 0, fieldRow);
    m_locationField = new QLineEdit(fieldRow);
    m_locationField->setObjectName(QStringLiteral("locationField"));
    m_locationField->setFrame(false);
    m_locationField->setStyleSheet(QStringLiteral("background: transparent;"));
    fieldLayout->addWidget(m_locationIcon);
    fieldLayout->addWidget(m_locationField, 1);
    // The order matters: setLocationStatus() selects the pages by number, 0 for the crumbs and 1
    // for the field.
    m_location->addWidget(m_breadArea);
    m_location->addWidget(fieldRow);
    locationLayout->addWidget(m_location, 1);
    m_rootButton = toolButton(QStringLiteral(":/assets/arrow.svg"), 90, QStringLiteral("Root"),
                              [this] { startTask(showRootMenu(), QStringLiteral("root menu: ")); });
    // toolButton() used "Root" for both the tooltip and the name; this button has no tooltip and a
    // name of its own.
    m_rootButton->setToolTip(QString());
    m_rootButton->setObjectName(QStringLiteral("rootMenuButton"));
    locationLayout->addWidget(m_rootButton);
    // textEdited is sent for the user's typing and not for setText(), so filling the field in
    // rebuildLocationField() does not start a search.
    connect(m_locationField, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_status == LocationStatus::fileSearchBar)
            onSearchText(text);
    });
    connect(m_locationField, &QLineEdit::returnPressed, this, [this] {
        if (m_status == LocationStatus::pathLocation)
            startTask(openTypedPath(m_locationField->text()), QStringLiteral("open typed path: "));
    });
    // The filter catches Escape and the loss of focus, for neither of which the field offers a
    // fitting signal to leave the path mode.
    m_locationField->installEventFilter(this);
    nav->addWidget(m_locationBox, 1);

    // One button opens the search and, while searching, clears it. While a path is typed neither
    // branch applies, and setLocationStatus() has disabled the button.
    m_searchButton = toolButton(QStringLiteral(":/assets/search.svg"), 0, QStringLiteral("Search"),
                                [this] {
                                    if (m_status == LocationStatus::bread) {
                                        setLocationStatus(LocationStatus::fileSearchBar);
                                    } else if (m_status == LocationStatus::fileSearchBar) {
                                        // The filter is emptied first, so that the list is not
                                        // still narrowed by a text the bar no longer shows.
                                        onSearchText(QString());
                                        setLocationStatus(LocationStatus::bread);
                                    }
                                },
                                &m_searchIcon);
    nav->addWidget(m_searchButton);
    nav->addWidget(toolButton(QStringLiteral(":/assets/refresh.svg"), 0,
                              QStringLiteral("Refresh File"), [this] {
                                  startTask(m_controller.refresh(), QStringLiteral("refresh: "));
                              }));
    column->addLayout(nav);

    // Row 3: actions; the transfer buttons of the two panes face each other.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(4);
    QList<QWidget *> four{
        toolButton(QStringLiteral(":/assets/home.svg"), 0, QStringLiteral("Home"),
                   [this] {
                       startTask(m_controller.goToHomeDirectory(), QStringLiteral("go home: "));
                   }),
        toolButton(QStringLiteral(":/assets/create_folder.svg"), 0, QStringLiteral("Create Folder"),
                   [this] { showCreateFolder(); }),
    };
    m_delete = toolButton(QStringLiteral(":/assets/delete.svg"), 0, QStringLiteral("Delete"),
                          [this] { deleteSelection(); }, &m_deleteIcon);
    four << m_delete;
    MenuButton *more = nullptr;
    more = toolButton(QStringLiteral(":/assets/dots.svg"), 0, QStringLiteral("More"), [this] {
        showMoreMenu(QCursor::pos());
    });
    four << more;
    // sendSelection() serves both panes: in the remote one the same call moves files towards this
    // computer, as the direction follows from isLocal().
    m_transfer = new TransferButton(m_context, isLocal(), [this] { sendSelection(); }, bar);
    if (isLocal()) {
        for (QWidget *w : four)
            actions->addWidget(w);
        actions->addStretch(1);
        actions->addWidget(m_transfer);
    } else {
        actions->addWidget(m_transfer);
        actions->addStretch(1);
        for (QWidget *w : four)
            actions->addWidget(w);
    }
    column->addLayout(actions);
    return bar;
}

// Asks for the side's platform at most once at a time. "asking" marks a request on its way and
// "filled" a drawn image; an empty answer clears the first without setting the second, so a later
// optionsChanged can ask again.
void FileManagerView::fillPlatformBadge()
{
    if (!m_context.hasBind() || !m_page.property("connects").toBool() ||
        m_badge->property("filled").toBool() || m_badge->property("asking").toBool())
        return;
    m_badge->setProperty("asking", true);
    QPointer<FileManagerView> self(this);
    // The lambda takes all it needs as parameters, which are copied into the coroutine's frame.
    // Captures would live in the temporary lambda and be gone by the time the awaited call
    // returns.
    startTask(
        [](WindowContext *ctx, QPointer<FileManagerView> view, QUuid session,
           bool remote) -> QCoro::Task<> {
            const QString platform = co_await ctx->bind().sessionGetPlatform(session, remote);
            if (!view)
                co_return;
            // Cleared before the answer is looked at, so that an empty one does not block the next
            // attempt.
            view->m_badge->setProperty("asking", false);
            view->showPlatform(platform);
        }(&m_context, self, m_page.ffi().sessionId(), !isLocal()),
        QStringLiteral("side platform: "));
}

void FileManagerView::showPlatform(const QString &platform)
{
    // Until the side's platform is known the progress circle stays.
    if (platform.isEmpty())
        return;
    m_badge->setProperty("filled", true);
    // Removes the progress circle. Direct children suffice, since deleting a widget deletes what
    // is inside it.
    for (QWidget *child : m_badge->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        delete child;
    QWidget *image = getPlatformImage(platform, 30, m_badge);
    m_badge->layout()->addWidget(image);
    image->show();
}

// The path is taken by value: the caller's string is a temporary, while this text is needed again
// for the message after the wait.
QCoro::Task<> FileManagerView::openTypedPath(QString path)
{
    QPointer<FileManagerView> self(this);
    // Only after this wait is it known whether the folder opened. In the meantime the pane may be
    // gone, or the user may have left the path mode, so both are tested below.
    const bool opened = co_await m_controller.tryOpenDirectory(path);
    if (!self)
        co_return;
    if (!opened)
        showToast(m_context, translate(m_context, QStringLiteral("Cannot open folder")) +
                                 QStringLiteral(": ") + path);
    // The bar shows the folder the list shows, opened or not.
    if (m_status == LocationStatus::pathLocation)
        setLocationStatus(LocationStatus::bread);
}

// Handles three events: Escape in the path field, a release on the location bar and the field's
// loss of focus. Just the first is consumed; the others go on to their widget.
bool FileManagerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_locationField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        m_status == LocationStatus::pathLocation) {
        // Escape drops what was typed: the bar shows the folder shown again.
        setLocationStatus(LocationStatus::bread);
        // Consumed here, so that the same key does not also reach a handler further up, such as
        // one that closes something.
        return true;
    }
    if (watched == m_locationBox && event->type() == QEvent::MouseButtonRelease) {
        tapLocationBox();
    } else if (watched == m_locationField && event->type() == QEvent::FocusOut) {
        debugPrint(QStringLiteral("focus changed on local"));
        // On the next turn: the focus also goes while the window closes, when no view may
        // be made in it any more (the timer goes with the pane).
        QTimer::singleShot(0, this, [this] {
            // Tested again on that later turn, because the focus may have come back or the mode
            // may have changed by then.
            if (m_status == LocationStatus::pathLocation && !m_locationField->hasFocus())
                setLocationStatus(LocationStatus::bread);
        });
    }
    return QWidget::eventFilter(watched, event);
}

// A tap on the bar switches between the crumbs and the path field; from search mode it leads back
// to the crumbs.
void FileManagerView::tapLocationBox()
{
    setLocationStatus(m_status == LocationStatus::bread ? LocationStatus::pathLocation
                                                        : LocationStatus::bread);
}

// Sets the mode and brings the stack page, the root button, the search button and the field into
// line with it. The mode is stored first because rebuildLocationField() reads it.
void FileManagerView::setLocationStatus(LocationStatus status)
{
    m_status = status;
    const ThemeData &theme = m_context.theme().data();
    if (status == LocationStatus::bread) {
        m_location->setCurrentIndex(0);
        m_rootButton->show();
        m_searchButton->setToolTip(translate(m_context, QStringLiteral("Search")));
        m_searchButton->setEnabled(true);
        // This can run inside the search button's own click, so the old glyph is deleted once
        // control is back in the event loop, not in the middle of the handler.
        m_searchIcon->deleteLater();
        m_searchIcon = new ToolIcon(QStringLiteral(":/assets/search.svg"), 18,
                                    theme.tabbar.unSelectedTextColor, 0, m_searchButton);
        m_searchButton->layout()->addWidget(m_searchIcon);
        return;
    }
    m_location->setCurrentIndex(1);
    m_rootButton->hide();
    const bool search = status == LocationStatus::fileSearchBar;
    // The search button becomes Clear, or an inactive cross while the path is typed.
    m_searchButton->setToolTip(search ? translate(m_context, QStringLiteral("Clear")) : QString());
    // Disabled in path mode, where the cross is a mere placeholder and Escape, Enter or a loss of
    // focus ends the typing.
    m_searchButton->setEnabled(search);
    m_searchIcon->deleteLater();
    m_searchIcon = new ToolIcon(
        QStringLiteral(":/assets/close.svg"), 18,
        search ? theme.tabbar.unSelectedTextColor : inactiveIconColor(theme), 0, m_searchButton);
    m_searchButton->layout()->addWidget(m_searchIcon);
    rebuildLocationField();
    if (status == LocationStatus::pathLocation || status == LocationStatus::fileSearchBar) {
        QPointer<QLineEdit> field(m_locationField);
        QPointer<FileManagerView> self(this);
        // The focus is given on the next turn, after the click that caused the switch has been
        // handled. If the mode has changed again by then, the field does not pull the focus to
        // itself.
        QTimer::singleShot(0, this, [field, self, status] {
            if (field && self && self->m_status == status)
                field->setFocus(Qt::OtherFocusReason);
        });
    }
}

// Gives the field the icon and the text of the current mode: the search text in force, or the path
// of the folder shown. Whatever was typed before is replaced.
void FileManagerView::rebuildLocationField()
{
    const bool search = m_status == LocationStatus::fileSearchBar;
    m_locationIcon->deleteLater();
    m_locationIcon = new ToolIcon(search ? QStringLiteral(":/assets/search.svg")
                                         : QStringLiteral(":/assets/folder.svg"),
                                  16, m_context.theme().data().tabbar.unSelectedTextColor, 0,
                                  m_locationField->parentWidget());
    // Position 0 puts the new icon in front of the field, where the old one was.
    static_cast<QHBoxLayout *>(m_locationField->parentWidget()->layout())
        ->insertWidget(0, m_locationIcon);
    m_locationField->setText(search ? m_proxy.searchText() : m_controller.directory()->path);
    m_locationField->end(false);
}

void FileManagerView::onSearchText(const QString &text)
{
    // A selected row may be filtered out by the new text. Without this it would stay selected
    // unseen, and a send or delete would include it.
    m_controller.selectedItems().clear();
    m_proxy.setSearchText(text);
}

// Turns the folder's path into clickable steps. Each crumb carries the path up to and including
// its own part: for the parts a, b and c the third one opens a, b and c joined, not c alone.
QList<PathCrumb> FileManagerView::breadcrumbs() const
{
    const QString path = m_controller.directory()->path;
    const bool windows = m_controller.options()->isWindows;
    // On a Windows side the path "/" stands for the list of drives, not for a folder, so it gets
    // one crumb with a name of its own.
    if (windows && path == u"/")
        return {{translate(m_context, QStringLiteral("This PC")), QStringLiteral("/")}};
    QList<PathCrumb> crumbs;
    QString joined;
    for (const QString &part : PathUtil::split(path, windows)) {
        joined = PathUtil::join(joined, part, windows);
        crumbs.append({part, joined});
    }
    return crumbs;
}

void FileManagerView::rebuildBreadcrumbs()
{
    QLayout *row = m_breadRow->layout();
    // Taking an item out of the layout frees neither it nor its widget, so both are deleted here.
    // The closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const ThemeData &theme = m_context.theme().data();
    const QList<PathCrumb> crumbs = breadcrumbs();
    // Remembered so that directoryChanged can tell a new folder from the same folder in a new
    // order.
    m_crumbsShown = crumbs;
    for (int i = 0; i < crumbs.size(); ++i) {
        // Arrows stand between crumbs, so three crumbs have two of them.
        if (i > 0)
            row->addWidget(new ToolIcon(QStringLiteral(":/assets/arrow.svg"), 12,
                                        theme.tabbar.unSelectedTextColor, 0, m_breadRow));
        // A folder's name as it is: "&" is no shortcut mark.
        auto *crumb = new QPushButton(buttonText(crumbs[i].text), m_breadRow);
        crumb->setObjectName(QStringLiteral("crumb"));
        crumb->setFlat(true);
        crumb->setCursor(Qt::PointingHandCursor);
        crumb->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 4px; "
                                            "color: %1; background: transparent; }")
                                 .arg(theme.text.name()));
        // Copied for the click handler, since the list of crumbs ends with this call.
        const QString path = crumbs[i].path;
        connect(crumb, &QPushButton::clicked, this, [this, path] {
            startTask(m_controller.openDirectory(path), QStringLiteral("open crumb: "));
        });
        row->addWidget(crumb);
    }
    // Takes up the spare width, so that a short trail stays at the left instead of spreading out.
    static_cast<QHBoxLayout *>(row)->addStretch(1);
    // Shown now rather than on the loop's next turn, so that the trail's length is known as
    // soon as its layout runs.
    for (int i = 0; i < row->count(); ++i)
        if (QWidget *widget = row->itemAt(i)->widget())
            widget->show();
}

// Glides to the deepest folder, which is the part of a long trail the user needs to see. The wait
// lets the new crumbs settle, and the area is tested afterwards because it may be gone.
void FileManagerView::scrollBreadcrumbsToEnd()
{
    QPointer<QScrollArea> area(m_breadArea);
    QTimer::singleShot(200, this, [area] {
        if (!area)
            return;
        // The end of the crumbs laid out now: on a busy loop the layout of new crumbs can
        // still be on its way, and the range it gives would come after the glide ended.
        if (QWidget *row = area->widget(); row && row->layout())
            row->layout()->activate();
        // Sent directly rather than posted, so that the scroll area has updated its range before
        // maximum() is read below.
        QEvent layout(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(area, &layout);
        QScrollBar *bar = area->horizontalScrollBar();
        // With no start value set, the glide begins at the bar's current position. The animation
        // belongs to the bar and deletes itself at the end.
        auto *animation = new QPropertyAnimation(bar, "value", bar);
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(bar->maximum());
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Lists the drives for the root menu. A side that is not Windows gets an empty list without any
// request, and a failed request gives an empty list as well, so the menu opens in either case.
QCoro::Task<QList<PathCrumb>> FileManagerView::rootMenuDrives()
{
    QList<PathCrumb> drives;
    if (!m_controller.options()->isWindows)
        co_return drives;
    QPointer<FileManagerView> self(this);
    OverlayDialogManager *dialogs = &m_page.ffi().dialogManager();
    QString loading;
    // The loading dialog is for the remote side, whose answer has to come from the peer. An empty
    // tag means that no dialog was opened.
    if (!isLocal() && dialogs)
        loading = dialogs->showLoading(translate(m_context, QStringLiteral("Waiting")));
    QPointer<OverlayDialogManager> dialogsAlive(dialogs);
    FileModel *model = &m_page.ffi().fileModel();
    QPointer<FileModel> modelAlive(model);
    // These values are read before the wait, so the request does not depend on the view still
    // being there.
    const bool local = isLocal();
    const bool hidden = m_controller.options()->showHidden;
    try {
        const FileDirectory root =
            co_await model->fileFetcher().fetchDirectory(QStringLiteral("/"), local, hidden);
        // A drive reported as "C:" becomes the label "C:" with the path "C:\", as the bare letter
        // and colon would not name the drive's root.
        for (const EntryPtr &entry : root.entries)
            drives.append({entry->name, entry->name + u'\\'});
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("buildBread fetchDirectory err=") + QString::fromUtf8(e.what()));
    }
    // Reached after success and after a caught failure alike, so the loading dialog does not stay
    // open. The dialog manager itself may have gone during the request.
    if (!loading.isEmpty() && dialogsAlive)
        dialogsAlive->dismissByTag(loading);
    co_return drives;
}

// Offers the top of the file system and, on a Windows side, each drive. The list of drives is
// awaited before the menu opens, so the menu appears complete.
QCoro::Task<> FileManagerView::showRootMenu()
{
    QPointer<FileManagerView> self(this);
    const bool windows = m_controller.options()->isWindows;
    const ThemeData &theme = m_context.theme().data();
    const QColor ink = theme.text;
    WindowContext *ctx = &m_context;
    // Builds one entry. The captures are copies because the row is drawn and tapped after this
    // function has moved on; the two flags choose the icon, and with neither set there is none.
    auto item = [self, ink](const QString &text, const QString &path, bool drive, bool computer) {
        auto entry = std::make_shared<PopupMenuItem>();
        entry->onTap = [self, path] {
            if (self)
                startTask(self->m_controller.openDirectory(path), QStringLiteral("open root: "));
        };
        entry->child = [text, ink, drive, computer](QWidget *parent) -> QWidget * {
            auto *row = new QWidget(parent);
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(10);
            if (drive || computer) {
                auto *icon = new ToolIcon(computer ? QStringLiteral(":/assets/computer.svg")
                                                   : QStringLiteral(":/assets/hard_drive.svg"),
                                          computer ? 20 : 16, ink, 0, row);
                layout->addWidget(icon);
            }
            // A drive's name comes from the peer: shown as it is.
            auto *label = new QLabel(text, row);
            label->setTextFormat(Qt::PlainText);
            label->setObjectName(QStringLiteral("rootMenuLabel"));
            layout->addWidget(label, 1);
            return row;
        };
        return entry;
    };
    PopupMenuEntries entries;
    entries << item(windows ? translate(*ctx, QStringLiteral("This PC")) : QStringLiteral("/"),
                    QStringLiteral("/"), false, windows);
    entries << std::make_shared<PopupMenuDivider>();
    if (windows) {
        const QList<PathCrumb> drives = co_await rootMenuDrives();
        // The pane may have been closed while the drives were being read; its window and location
        // bar are needed below.
        if (!self)
            co_return;
        for (const PathCrumb &drive : drives)
            entries << item(drive.text, drive.path, true, false);
        if (!drives.isEmpty())
            entries << std::make_shared<PopupMenuDivider>();
    }
    QWidget *root = window();
    const QRect crumbs(m_locationBox->mapTo(root, QPoint(0, 0)), m_locationBox->size());
    // QRect::bottom() is the last row inside the box, so 1 is added: a box at 50 with a height of
    // 34 ends at 83, and the menu is anchored at 84 with the box's full width.
    const QRect anchor(crumbs.left(), crumbs.bottom() + 1, crumbs.width(), 1);
    co_await showMenu(root, std::move(entries), anchor, 4);
}

void FileManagerView::showMoreMenu(const QPoint &global)
{
    QPointer<FileManagerView> self(this);
    // Shared between the switch and its handler, so that the menu shows the new state while it is
    // still open.
    auto hidden = std::make_shared<QProperty<bool>>(m_controller.options()->showHidden);
    MenuEntries entries;
    entries << std::make_shared<MenuEntrySwitchSync>(
        translate(m_context, QStringLiteral("Show Hidden Files")), hidden,
        [self, hidden](bool) -> QCoro::Task<> {
            if (self) {
                // The switch takes its value from the options after the toggle and not from the
                // handler's argument, so it shows what the controller really holds.
                self->m_controller.toggleShowHidden();
                *hidden = self->m_controller.options()->showHidden;
            }
            co_return;
        },
        true);
    entries << std::make_shared<MenuEntryButton>(
        MenuEntryButton::label(translate(m_context, QStringLiteral("Select All"))),
        [self] {
            if (self)
                self->m_controller.selectedItems().selectAll(self->m_controller.directory()->entries);
        },
        true);
    entries << std::make_shared<MenuEntryButton>(
        MenuEntryButton::label(translate(m_context, QStringLiteral("Unselect All"))),
        [self] {
            if (self)
                self->m_controller.selectedItems().clear();
        },
        true);
    QWidget *root = window();
    MenuConfig config;
    config.commonColor = accent();
    PopupMenuEntries items = buildMenuEntries(entries, root, config);
    // showMenu() works in the coordinates of the window, while the cursor's position is given for
    // the screen.
    const QPoint at = root->mapFromGlobal(global);
    // Keeps the entry objects alive in the coroutine's frame until the menu has closed, as this
    // function returns long before that.
    auto keep = std::make_shared<MenuEntries>(entries);
    startTask(
        [](QWidget *root, PopupMenuEntries items, QRect anchor,
           std::shared_ptr<MenuEntries> keep) -> QCoro::Task<> {
            co_await showMenu(root, std::move(items), anchor, 8);
            keep.reset();
        }(root, std::move(items), QRect(at, QSize(1, 1)), keep),
        QStringLiteral("more menu: "));
}

// Opens the menu with Rename for one row, given by its number in the model and not by its place in
// the filtered list.
QCoro::Task<> FileManagerView::showContextMenu(int modelRow, QPoint global)
{
    if (modelRow < 0 || modelRow >= m_model.rowCount())
        co_return;
    // The shared pointer keeps the entry alive while the menu is open, even if the folder is read
    // again and the model replaces its entries.
    const EntryPtr entry = m_model.entry(modelRow);
    const QString version = m_page.ffi().ffiModel().peerInfo().version;
    // Drives have no Rename, nor does a session whose peer is older than 1.3.0, in either pane:
    // 1.2.9 compares below and ends here, 1.3.0 compares equal and goes on.
    if (entry->isDrive() || versionCmp(m_context, version, QStringLiteral("1.3.0")) < 0)
        co_return;
    QPointer<FileManagerView> self(this);
    auto rename = std::make_shared<PopupMenuItem>();
    const bool local = isLocal();
    rename->onTap = [self, entry, local] {
        if (self)
            startTask(self->m_controller.renameAction(entry, local), QStringLiteral("rename: "));
    };
    const QString text = translate(m_context, QStringLiteral("Rename"));
    rename->child = [text](QWidget *parent) -> QWidget * { return new QLabel(text, parent); };
    // Marks the row the menu belongs to. The mark has to be taken off when the menu closes, so an
    // exception from the menu is caught and the reset below still runs.
    m_model.setContextMenuRow(modelRow);
    QWidget *root = window();
    const QRect anchor(root->mapFromGlobal(global), QSize(1, 1));
    PopupMenuEntries items{rename};
    try {
        co_await showMenu(root, std::move(items), anchor);
    } catch (const std::exception &) {
    }
    if (self)
        self->m_model.setContextMenuRow(-1);
}

// Asks for a name and creates the folder in the directory shown by this pane. The builder captures
// shared or copied values, as it runs when the dialog manager calls it.
void FileManagerView::showCreateFolder()
{
    OverlayDialogManager *dialogs = &m_page.ffi().dialogManager();
    if (!dialogs)
        return;
    QPointer<FileManagerView> self(this);
    WindowContext *ctx = &m_context;
    const bool windows = m_controller.options()->isWindows;
    // Lives outside the builder, so a dialog that is built again shows the error that was there
    // before.
    auto error = std::make_shared<QString>();
    auto builder = [self, ctx, windows, error](const DialogScope &scope) -> QWidget * {
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *label = new QLabel(translate(*ctx, QStringLiteral("Please enter the folder name")),
                                 content);
        auto *field = new QLineEdit(content);
        field->setObjectName(QStringLiteral("folderName"));
        auto *errorLabel = new QLabel(*error, content);
        errorLabel->setObjectName(QStringLiteral("folderError"));
        errorLabel->setStyleSheet(QStringLiteral("color: #FF3B30;"));
        errorLabel->setVisible(!error->isEmpty());
        layout->addWidget(label);
        layout->addWidget(field);
        layout->addWidget(errorLabel);
        // The message refers to the name as it was, so it disappears with the first change to the
        // text.
        QObject::connect(field, &QLineEdit::textChanged, errorLabel, [error, errorLabel] {
            error->clear();
            errorLabel->hide();
        });
        // Shared by the Ok button and the dialog's submit action. An empty name does nothing, an
        // invalid one shows the error, and in both cases the dialog stays open for another try.
        auto submit = [self, windows, field, error, errorLabel, ctx, close = scope.close] {
            const QString name = field->text();
            if (name.isEmpty())
                return;
            if (!PathUtil::validName(name, windows)) {
                *error = translate(*ctx, QStringLiteral("Invalid folder name"));
                errorLabel->setText(*error);
                errorLabel->show();
                return;
            }
            if (self) {
                FileController &controller = self->m_controller;
                // The folder is read at this moment rather than when the dialog opened, so the new
                // one is created in the directory the pane shows now.
                controller.createDir(
                    PathUtil::join(controller.directory()->path, name, windows));
            }
            close(true);
        };
        auto *title = new QWidget;
        auto *titleRow = new QHBoxLayout(title);
        titleRow->addStretch(1);
        titleRow->addWidget(
            new ToolIcon(QStringLiteral(":/assets/create_folder.svg"), 22, accent(), 0, title));
        titleRow->addWidget(new QLabel(translate(*ctx, QStringLiteral("Create Folder")), title));
        titleRow->addStretch(1);
        CustomAlertDialog::Fields fields;
        fields.title = title;
        fields.content = content;
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        auto *cancel = dialogButton(
            *ctx, QStringLiteral("Cancel"), [close = scope.close] { close(false); }, outlined);
        cancel->setObjectName(QStringLiteral("cancel"));
        auto *ok = dialogButton(*ctx, QStringLiteral("Ok"), submit);
        ok->setObjectName(QStringLiteral("ok"));
        fields.actions = {cancel, ok};
        fields.onSubmit = submit;
        fields.onCancel = [close = scope.close] { close(false); };
        auto *dialog = new CustomAlertDialog(std::move(fields));
        dialog->setObjectName(QStringLiteral("createFolderDialog"));
        dialog->setMaximumWidth(500);
        // On the next turn, when the dialog has been put in place. The field is the timer's
        // context, so nothing runs if it has been deleted by then.
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        return dialog;
    };
    startTask(
        [](OverlayDialogManager *dm, DialogBuilder b) -> QCoro::Task<> {
            co_await dm->show(std::move(b));
        }(dialogs, std::move(builder)),
        QStringLiteral("create folder dialog: "));
}

// Sends the selected entries to the folder currently open in the other pane. An invalid selection,
// such as drives, ends here even if the call did not come from the button.
void FileManagerView::sendSelection()
{
    SelectedItems &selection = m_controller.selectedItems();
    if (!selection.valid())
        return;
    const DirectoryData destination = m_page.otherPane(*this).controller().directoryData();
    // Copied because the selection is emptied right after the task is started, while the task may
    // still be working through the items.
    const QList<EntryPtr> items = selection.items();
    startTask(m_controller.sendFiles(items, isLocal(), destination), QStringLiteral("send: "));
    selection.clear();
}

void FileManagerView::deleteSelection()
{
    SelectedItems &selection = m_controller.selectedItems();
    if (!selection.valid())
        return;
    QPointer<FileManagerView> self(this);
    // The items go in by value, so a change of the selection during the removal does not alter
    // what is removed. The selection itself is emptied after the removal has finished.
    startTask(
        [](QPointer<FileManagerView> self, QList<EntryPtr> items, bool local) -> QCoro::Task<> {
            co_await self->m_controller.removeAction(items, local);
            if (self)
                self->m_controller.selectedItems().clear();
        }(self, selection.items(), isLocal()),
        QStringLiteral("delete: "));
}

void FileManagerView::updateSelectionViews()
{
    const SelectedItems &selection = m_controller.selectedItems();
    const bool valid = selection.valid();
    // TransferButton is private to this source file, so the member has a more general type and is
    // cast back here.
    static_cast<TransferButton *>(m_transfer)->setState(!selection.items().isEmpty(), valid);
    m_delete->setEnabled(valid);
    const ThemeData &theme = m_context.theme().data();
    // The dimmed colour lies 0.45 of the way from the button's background to the normal glyph
    // colour, so it suits light and dark themes without a constant of its own.
    const QColor off = lerpColor(theme.cardBackground, theme.tabbar.unSelectedTextColor, 0.45);
    m_deleteIcon->setColor(valid ? theme.tabbar.unSelectedTextColor : off);
}

void FileManagerView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Fitting comes first: it changes the widths that header and list share, and both are then
    // repainted with the same values.
    m_list->fitColumns();
    m_header->update();
    m_list->viewport()->update();
}

// --- FileManagerPage -------------------------------------------------------------------------

FileManagerPage::Args FileManagerPage::argsFrom(const QJsonObject &params)
{
    // Missing or wrongly typed values become empty strings or false, as QJsonValue's conversions
    // do. connToken is set just when a string is present, so "absent" stays distinct from "empty".
    Args args;
    args.id = params.value(QStringLiteral("id")).toString();
    args.password = params.value(QStringLiteral("password")).toString();
    args.isSharedPassword = params.value(QStringLiteral("isSharedPassword")).toBool();
    args.forceRelay = params.value(QStringLiteral("forceRelay")).toBool();
    if (params.value(QStringLiteral("connToken")).isString())
        args.connToken = params.value(QStringLiteral("connToken")).toString();
    return args;
}

FileManagerPage::FileManagerPage(WindowContext &context, Args args,
                                 DesktopTabController *tabController, QWidget *parent)
    : QWidget(parent), m_context(context), m_args(std::move(args)), m_tabController(tabController),
      m_ffi(new FFI(context, std::nullopt, this))
{
    setObjectName(QStringLiteral("fileManagerPage"));
    // Set before the panes are made, because their constructors already read it in
    // fillPlatformBadge(). Without it neither badge would ask for its platform.
    setProperty("connects", m_args.connect);
    setAcceptDrops(true);
    setAutoFillBackground(true);
    followTheme(this, [this](const ThemeData &theme) {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, theme.pageBackground);
        setPalette(pal);
    });
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Every dialog of the session is shown over this overlay: over this tab only.
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("fileManagerOverlay"));
    outer->addWidget(m_overlay);
    auto *row = new QHBoxLayout(m_overlay);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    FileModel &model = m_ffi->fileModel();
    m_local = new FileManagerView(context, model.localController(), *this, m_overlay);
    m_remote = new FileManagerView(context, model.remoteController(), *this, m_overlay);
    m_jobs = new JobListModel(model.jobController(), this);
    m_jobList = new JobListView(context, *m_jobs, m_overlay);
    // The widths are shared 3 : 3 : 2. A page 840 wide has 800 left after margins and gaps, which
    // gives 300, 300 and 200 if no minimum width interferes.
    row->addWidget(m_local, 3);
    row->addWidget(m_remote, 3);
    row->addWidget(m_jobList, 2);
    // Held by the page as well, because start() sets the same overlay again once the session has
    // been started.
    m_overlayState = std::make_shared<OverlayKeyState>(m_overlay);
    m_ffi->dialogManager().setOverlayState(m_overlayState);
    // The peer's information dismisses "Connecting...", also when it came before the
    // dialog was shown.
    connect(&m_ffi->ffiModel(), &FfiModel::changed, this, [this] {
        if (peerAnswered())
            dismissConnecting();
    });
    // A session the core refused shows its error instead of "Connecting...".
    connect(m_ffi, &FFI::startFailed, this, [this] {
        m_startFailed = true;
        dismissConnecting();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    onResumed();
            });
}

// Looks at the cached data and not at an event, so it also gives the right answer when the peer
// replied before anyone was listening.
bool FileManagerPage::peerAnswered() const
{
    return !m_ffi->ffiModel().cachedPeerData.peerInfo.isEmpty();
}

void FileManagerPage::dismissConnecting()
{
    if (m_connectingTag.isEmpty())
        return;
    // The tag is emptied before the dialog is dismissed, so a further call, even one caused by the
    // dismissal, finds nothing left to do.
    m_ffi->dialogManager().dismissByTag(std::exchange(m_connectingTag, QString()));
}

// A page is shown again whenever its tab is selected; m_started makes the first time count. The
// destructor reads the same flag to decide whether there is a session to close.
void FileManagerPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    if (m_args.connect && m_context.hasBind())
        start();
    QPointer<FileManagerPage> self(this);
    // The "Connecting..." dialog waits for the next turn, when the page has a place to show it
    // over.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->afterFirstFrame();
    });
}

void FileManagerPage::start()
{
    SessionStartOptions options;
    options.password = m_args.password;
    options.isSharedPassword = m_args.isSharedPassword;
    options.forceRelay = m_args.forceRelay;
    options.connToken = m_args.connToken;
    options.isFileTransfer = true;
    m_ffi->start(m_args.id, options);
    // The registry names the session; the page owns it.
    m_context.registry().put(std::shared_ptr<FFI>(m_ffi, [](FFI *) {}), registryTag(m_args.id));
    // The session's id without braces is the holder's name for the wake lock. The destructor has
    // to release it with exactly the same text.
    WakeLock::instance().enable(m_ffi->sessionId().toString(QUuid::WithoutBraces));
    debugPrint(QStringLiteral("File manager page init success with id ") + m_args.id);
    m_ffi->dialogManager().setOverlayState(m_overlayState);
}

void FileManagerPage::afterFirstFrame()
{
    // Both outcomes are tested because either can have come before this turn. Its signal would
    // then be past, and nothing would dismiss a dialog opened now.
    if (m_args.connect && m_context.hasBind() && !peerAnswered() && !m_startFailed) {
        WindowContext *ctx = &m_context;
        m_connectingTag = m_ffi->dialogManager().showLoading(
            translate(m_context, QStringLiteral("Connecting...")),
            [ctx] { closeConnection(*ctx); });
    }
    // Runs the selection handler for this tab by hand, now that the page it refers to exists.
    if (m_tabController && m_tabController->onSelected)
        m_tabController->onSelected(m_args.id);
}

// Jobs may have moved on while the application was in the background, so all their rows are
// redrawn.
void FileManagerPage::onResumed()
{
    m_jobs->refreshAll();
}

FileManagerPage::~FileManagerPage()
{
    // Ended first, so that a change of the application's state cannot call onResumed() on a page
    // that is being taken apart.
    disconnect(qApp, nullptr, this, nullptr);
    // A session that was not started needs no shutdown: it is still a child of the page and is
    // deleted with it.
    if (!m_started || !m_args.connect || !m_context.hasBind())
        return;
    // The session outlives the page until its model and the core have closed it; the
    // window owns it meanwhile, so it never outlives the window.
    FFI *ffi = m_ffi;
    // Must happen before the page's children are deleted, which follows this destructor's body;
    // otherwise the session would go with them before it is closed.
    ffi->setParent(&m_context);
    // The overlay is a child of the page and is about to disappear, so the dialogs must not refer
    // to it any longer.
    ffi->dialogManager().setOverlayState(nullptr);
    const QString tag = registryTag(m_args.id);
    const QString holder = ffi->sessionId().toString(QUuid::WithoutBraces);
    // In this order: the model, the session, its dialogs, the wake lock, the registry entry.
    startTask(
        [](QPointer<FFI> ffi, QPointer<WindowContext> ctx, QString tag,
           QString holder) -> QCoro::Task<> {
            // Each step has its own handler, so a failure while closing the model does not keep
            // the session from being closed. The pointers are tested again after each wait because
            // the window may have gone in between.
            try {
                co_await ffi->fileModel().close();
            } catch (const std::exception &e) {
                debugPrint(QStringLiteral("[FileTransfer] closing the file model failed: ") +
                           QString::fromUtf8(e.what()));
            }
            if (ffi) {
                try {
                    co_await ffi->close();
                } catch (const std::exception &e) {
                    debugPrint(QStringLiteral("[FileTransfer] closing the session failed: ") +
                               QString::fromUtf8(e.what()));
                }
            }
            if (ffi)
                ffi->dialogManager().dismissAll();
            // Depends on neither the session nor the window, so the lock is released even when
            // both are gone.
            WakeLock::instance().disable(holder);
            if (ctx)
                ctx->registry().remove<FFI>(tag);
            // Comes last, after every use above. The registry's pointer has a deleter that does
            // nothing, so removing the entry did not free the session.
            if (ffi)
                ffi->deleteLater();
        }(QPointer<FFI>(ffi), QPointer<WindowContext>(&m_context), tag, holder),
        QStringLiteral("close file manager page: "));
}

// Sends dropped files from this computer to the folder open in the remote pane. A drop on the
// local pane has no effect.
void FileManagerPage::handleDragDone(const QStringList &paths, bool isLocal)
{
    if (isLocal)
        return;
    QList<EntryPtr> items;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            debugPrint(QStringLiteral("[FileTransfer] cannot read the dropped ") + path);
            return; // the whole drop is abandoned
        }
        auto entry = std::make_shared<Entry>();
        // A folder goes as a folder, so that its content goes with it.
        entry->entryType = info.isDir() ? 1 : 4;
        entry->modifiedTime = 0;
        entry->path = path;
        // Local paths taken from a QUrl use forward slashes: "/data/a/b.txt" gives "b.txt".
        // Without any slash lastIndexOf() returns -1, and the whole text is the name.
        entry->name = path.mid(path.lastIndexOf(u'/') + 1);
        // A folder is listed with size 0, as its content is not measured here.
        entry->size = info.isDir() ? 0 : info.size();
        items.append(entry);
    }
    if (items.isEmpty())
        return;
    FileModel &model = m_ffi->fileModel();
    // The local controller sends because the files are on this side, though they need not lie in
    // the folder it shows. The list of items is built from the paths and does not touch the pane's
    // selection.
    startTask(model.localController().sendFiles(items, true,
                                                 model.remoteController().directoryData()),
              QStringLiteral("send dropped files: "));
}

void FileManagerPage::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag that is not accepted here brings neither moves nor a drop, so text or other content
    // without addresses is turned away at the edge of the page.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void FileManagerPage::dragMoveEvent(QDragMoveEvent *event)
{
    // Accepted over the whole page; which pane was meant is decided when the drop comes.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void FileManagerPage::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        // Addresses that do not point to a local file are skipped and the rest of the drop goes
        // on.
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    // The panes lie inside the overlay and their geometry is relative to it, so the point is
    // converted before the comparison.
    const QPoint at = m_overlay->mapFrom(this, event->position().toPoint());
    const bool onRemote = m_remote->geometry().contains(at);
    const bool onLocal = m_local->geometry().contains(at);
    // The job list and the gaps between the panes accept no files, and the event stays unaccepted
    // there.
    if (!onRemote && !onLocal)
        return;
    event->acceptProposedAction();
    // One of the two panes was hit, so "not local" means the remote one. A list left empty by the
    // filter above ends in handleDragDone() without sending.
    handleDragDone(paths, onLocal);
}

// --- The window ------------------------------------------------------------------------------

namespace {

// Two overlapping pages: the file-copy glyph of the tabs.
TabIcon fileCopyIcon(bool filled)
{
    // Drawn on a grid of 24 units. A box 48 wide gives u = 2, so the back page starts at 8, 4 and
    // the front page at 16, 12, each 24 by 30; line width and corners scale along.
    return [filled](QPainter &p, const QRectF &box, const QColor &color) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const double u = box.width() / 24.0;
        const QRectF back(box.left() + 4 * u, box.top() + 2 * u, 12 * u, 15 * u);
        const QRectF front(box.left() + 8 * u, box.top() + 6 * u, 12 * u, 15 * u);
        p.setPen(QPen(color, 1.6 * u));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(back, 1.5 * u, 1.5 * u);
        // Only the front page is filled. Drawn second, it covers the lines of the back page where
        // they overlap, while the hollow form lets them show through.
        p.setBrush(filled ? color : QColor(Qt::transparent));
        p.drawRoundedRect(front, 1.5 * u, 1.5 * u);
        p.restore();
    };
}

// Collects what sets file transfer tabs apart from other session tabs, for use by the shared
// SessionTabPage. The filled glyph marks the selected tab and the hollow one the others.
SessionTabKind fileTransferKind()
{
    SessionTabKind kind;
    kind.windowType = WindowType::FileTransfer;
    kind.tabType = DesktopTabType::fileTransfer;
    kind.logTag = QStringLiteral("[FileTransfer]");
    kind.newTabMethod = QStringLiteral("new_file_transfer");
    kind.confirmClose = true;
    kind.logOwnWindow = true;
    kind.selectedIcon = fileCopyIcon(true);
    kind.unselectedIcon = fileCopyIcon(false);
    return kind;
}

} // namespace

FileManagerTabPage::FileManagerTabPage(WindowContext &context, const QJsonObject &params,
                                       QWidget *parent)
    : SessionTabPage(context, fileTransferKind(), parent)
{
    setObjectName(QStringLiteral("fileManagerTabPage"));
    // Called in this constructor's body, when the base class already has its tab kind and
    // controller.
    start(params);
}

QWidget *FileManagerTabPage::makePage(const QJsonObject &params)
{
    // Created without a parent, so the caller has to place it. The page gets the tab controller in
    // order to call its selection handler after the first frame.
    return new FileManagerPage(context(), FileManagerPage::argsFrom(params), &tabController());
}

// A plain frame around the tab page: with margins of 0 the tabs fill the window to its edges.
DesktopFileTransferScreen::DesktopFileTransferScreen(WindowContext &context,
                                                     const QJsonObject &params, QWidget *parent)
    : QWidget(parent), m_tabPage(new FileManagerTabPage(context, params, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabPage);
}

} // namespace kv
