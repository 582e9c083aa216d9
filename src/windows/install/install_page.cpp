/*
 * Builds the page of the install window, and a small page that shows nothing but a title. The
 * install page takes its starting values from the core while it is being built: the choices from a
 * JSON text, the folder from a call. From then on the check boxes write to m_choices and the
 * folder picker writes to m_path, and install() hands the core what both hold at that moment.
 * While the install runs, setIdle() switches off the widgets that body() and option() collected in
 * m_controls. The window manager's close handler leads to onWindowClose() for as long as the page
 * lives.
 */
#include "windows/install/install_page.h"

#include "generated_bridge.h"
#include "models/cm/cm_file_model.h"
#include "models/cm/server_model.h"
#include "models/session/model.h"
#include "models/session/shared_state.h"
#include "models/window/multi_window_manager.h"
#include "models/window/native_model.h"
#include "models/window/state_model.h"
#include "models/window/window_context.h"
#include "models/window/window_frames.h"
#include "platform/window_manager.h"
#include "windows/main/main_window_methods.h"
#include "windows/shared/session_window_methods.h"
#include "windows/shared/tab_bar.h"

#include "models/window/theme.h"
#include "platform/url_opener.h"
#include "utils/core_reads.h"
#include "utils/debug_log.h"
#include "utils/shared_utils.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/controls/text_format.h"
#include "views/dialogs/dialog_helpers.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace kv {

TitledPage::TitledPage(WindowContext &context, const QString &title, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(translate(context, title), this);
    label->setAlignment(Qt::AlignCenter);
    label->setObjectName(QStringLiteral("pageTitle"));
    layout->addWidget(label);
}

// --- InstallPage ---

const QString kInstallAgreementUrl = QStringLiteral("https://kalvenor.com/privacy");

InstallChoices InstallChoices::fromJson(const QString &text)
{
    InstallChoices choices;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Text that does not parse gives a null document, so broken text ends here just as a JSON
    // array does.
    if (!doc.isObject()) {
        debugPrint(QStringLiteral("The install options are no JSON object; all choices are on"));
        return choices;
    }
    const QJsonObject object = doc.object();
    // A missing member gives an undefined value, which is no string, so its choice stays on; the
    // number 0 does not count as off either. {"PRINTER":"0"} turns off the printer and leaves the
    // two shortcuts on.
    auto on = [&object](const char *key) {
        const QJsonValue value = object.value(QLatin1String(key));
        return !(value.isString() && value.toString() == u"0");
    };
    choices.startMenu = on("STARTMENUSHORTCUTS");
    choices.desktopIcon = on("DESKTOPSHORTCUTS");
    choices.printer = on("PRINTER");
    return choices;
}

// Each word brings its own leading space: with only the desktop icon off the result is " startmenu
// printer", and with nothing chosen it is empty.
QString InstallChoices::optionsText() const
{
    QString text;
    if (startMenu)
        text += QStringLiteral(" startmenu");
    if (desktopIcon)
        text += QStringLiteral(" desktopicon");
    if (printer)
        text += QStringLiteral(" printer");
    return text;
}

namespace {

// A choice row: a click anywhere on it flips its box while the form takes input.
class OptionRow : public QFrame {
public:
    // The box is held as a plain pointer. option() puts it into this row's layout, which makes it
    // a child of the row, so the two go together.
    OptionRow(QCheckBox *box, QWidget *parent = nullptr) : QFrame(parent), m_box(box) {}

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release goes to the widget that took the press, even when the pointer has left it, so
        // the rect test lets a drag off the row cancel the click. click() flips the box as a user
        // would, and the toggled signal then stores the choice.
        if (event->button() == Qt::LeftButton && m_box->isEnabled() &&
            rect().contains(event->position().toPoint()))
            m_box->click();
    }

private:
    QCheckBox *m_box;
};

// The form's buttons: body-size text of normal weight, 12 px inside left and right, 15 above
// and below, and a 16 px icon of the program's own in the colour of the button's text.
void styleButton(QPushButton *button, const QString &iconAsset)
{
    setTextRole(button, TextRole::body);
    // The font is read after the role is set, so that the weight is the one thing changed on top
    // of it.
    QFont font = button->font();
    font.setWeight(QFont::Normal);
    button->setFont(font);
    button->setContentsMargins(12, 15, 12, 15);
    button->setMinimumHeight(44);
    button->setIconSize(QSize(16, 16));
    // The icon is a pixmap tinted while it is loaded and cannot change colour later, so a change
    // of theme needs a new one.
    followTheme(button, [button, iconAsset](const ThemeData &) {
        // The button's text colour as its window's sheet resolved it.
        const QColor color = button->palette().color(QPalette::ButtonText);
        button->setIcon(QIcon(loadAssetPixmap(iconAsset, QSize(16, 16), color)));
    });
}

} // namespace

InstallPage::InstallPage(WindowContext &context, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("installPage"));
    setAutoFillBackground(true);
    // Choices the core cannot tell start checked, as absent ones do.
    m_choices = InstallChoices::fromJson(
        readOr(context, QStringLiteral("installInstallOptions"), QStringLiteral("{}"),
               [](KalvenorImpl &bind) { return bind.installInstallOptions(); }));
    m_tabs = new DesktopTabController(context, DesktopTabType::main, this);
    // Makes this controller the one that findTabController() gives for the context, until the
    // destructor takes it back.
    registerTabController(context, m_tabs);
    TabInfo tab;
    tab.key = QStringLiteral("install");
    tab.label = QStringLiteral("install");
    tab.closable = false;
    // body() sets the boxes from m_choices, so the choices must have been read by now. It also
    // creates m_path, m_progress and m_error, which the other methods use without a null test.
    tab.page = body();
    m_tabs->add(std::move(tab));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    DesktopTab::Options options;
    options.showMaximize = false;
    layout->addWidget(new DesktopTab(context, *m_tabs, std::move(options), this));
    // The handler is kept by the window manager and not by the page, so it holds a guarded pointer
    // and does nothing once the page is gone.
    QPointer<InstallPage> self(this);
    context.windowManager().onCloseRequested = [self] {
        if (self)
            self->onWindowClose();
    };
}

InstallPage::~InstallPage()
{
    // Takes the registration back only if it is still this page's, so that a controller registered
    // since then stays. m_tabs is a child of the page, and children are deleted after this body
    // has run, so the pointer is still good here.
    if (findTabController(m_context) == m_tabs)
        registerTabController(m_context, nullptr);
    // The window's manager may have gone first, when the window itself is being destroyed.
    if (m_context.hasWindowManager())
        m_context.windowManager().onCloseRequested = nullptr;
}

QString InstallPage::path() const
{
    return m_path->text();
}

// Builds the form from top to bottom and returns it without a parent. The widgets inside are made
// without one too: they get theirs when their layouts join the one of the content widget or of a
// box in it.
QWidget *InstallPage::body()
{
    WindowContext &c = m_context;
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("installBody"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the width of the viewport, so that the wrapped labels break to the
    // window and not to their own size hint.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(52, 39, 52, 39);
    column->setSpacing(0);
    auto *title = new QLabel(translate(c, QStringLiteral("Installation")));
    title->setObjectName(QStringLiteral("installTitle"));
    setTextRole(title, TextRole::headline);
    column->addWidget(title);
    column->addSpacing(26);
    auto *pathRow = new QHBoxLayout;
    pathRow->setSpacing(10);
    auto *pathLabel = new QLabel(
        composeText(c, {translate(c, QStringLiteral("Installation Path")), QStringLiteral(":")}));
    setTextRole(pathLabel, TextRole::body);
    pathRow->addWidget(pathLabel);
    m_path = new QLineEdit(readOr(c, QStringLiteral("installInstallPath"), QString(),
                                  [](KalvenorImpl &bind) { return bind.installInstallPath(); }));
    m_path->setObjectName(QStringLiteral("installPath"));
    // Typing is off, so the folder changes through selectInstallPath() alone, which adds the
    // program's name to what was picked.
    m_path->setReadOnly(true);
    pathRow->addWidget(m_path, 1);
    QPointer<InstallPage> self(this);
    auto *change = namedButton(
        c, QStringLiteral("Change Path"),
        [self] {
            if (self)
                self->selectInstallPath();
        },
        true);
    change->setObjectName(QStringLiteral("changePath"));
    styleButton(change, QStringLiteral(":/assets/folder.svg"));
    // setIdle() reaches what is in this list and nothing else. A new control that must not be used
    // during an install has to be added to it.
    m_controls << change;
    pathRow->addWidget(change);
    column->addLayout(pathRow);
    column->addSpacing(26);
    column->addWidget(option(&InstallChoices::startMenu,
                             translate(c, QStringLiteral("Create start menu shortcuts")),
                             QStringLiteral("startmenu")));
    column->addSpacing(7);
    column->addWidget(option(&InstallChoices::desktopIcon,
                             translate(c, QStringLiteral("Create desktop icon")),
                             QStringLiteral("desktopicon")));
    column->addSpacing(7);
    column->addWidget(
        option(&InstallChoices::printer,
               translate(c, QStringLiteral("Install {") + appName(c) + QStringLiteral("} Printer")),
               QStringLiteral("printer")));
    column->addSpacing(26);
    auto *agreement = new QFrame;
    agreement->setObjectName(QStringLiteral("agreementBox"));
    // The selector names the box itself; a bare border rule would pass down to the labels and the
    // button inside it.
    agreement->setStyleSheet(
        QStringLiteral("#agreementBox { border: 1px solid grey; border-radius: 8px; }"));
    auto *agreementRow = new QHBoxLayout(agreement);
    agreementRow->setContentsMargins(12, 12, 12, 12);
    // The program's information mark in the theme's link colour.
    auto *info = new QLabel;
    info->setObjectName(QStringLiteral("agreementIcon"));
    info->setFixedSize(32, 32);
    followTheme(info, [info](const ThemeData &theme) {
        info->setPixmap(
            loadAssetPixmap(QStringLiteral(":/assets/info.svg"), QSize(32, 32), theme.link));
    });
    agreementRow->addWidget(info, 0, Qt::AlignTop);
    auto *agreementColumn = new QVBoxLayout;
    auto *tip = new QLabel(translate(c, QStringLiteral("agreement_tip")));
    tip->setWordWrap(true);
    setTextRole(tip, TextRole::body);
    agreementColumn->addWidget(tip);
    agreementColumn->addSpacing(13);
    // The link: a launch mark and the underlined text, both in the theme's link colour.
    auto *link = new QPushButton(translate(c, QStringLiteral("End-user license agreement")));
    link->setObjectName(QStringLiteral("agreementLink"));
    link->setFlat(true);
    link->setIconSize(QSize(16, 16));
    link->setToolTip(kInstallAgreementUrl);
    link->setCursor(Qt::PointingHandCursor);
    QFont linkFont = link->font();
    linkFont.setUnderline(true);
    link->setFont(linkFont);
    followTheme(link, [link](const ThemeData &theme) {
        link->setIcon(QIcon(
            loadAssetPixmap(QStringLiteral(":/assets/launch.svg"), QSize(16, 16), theme.link)));
        // The colour is written into the sheet as text, so the sheet is made anew for each theme.
        // HexArgb puts the alpha first: an opaque 0071ff becomes #ff0071ff.
        link->setStyleSheet(QStringLiteral("QPushButton#agreementLink { color: %1; border: none;"
                                           " background: transparent; padding: 0px;"
                                           " text-align: left; }")
                                .arg(theme.link.name(QColor::HexArgb)));
    });
    // The link needs the context and not the page, so the context is what its handler watches.
    QPointer<WindowContext> ctx(&c);
    connect(link, &QPushButton::clicked, link, [ctx] {
        if (ctx)
            urlOpener(*ctx).open(QUrl(kInstallAgreementUrl));
    });
    agreementColumn->addWidget(link, 0, Qt::AlignLeft);
    agreementRow->addLayout(agreementColumn, 1);
    column->addWidget(agreement);
    column->addSpacing(26);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("installError"));
    m_error->setWordWrap(true);
    // Lets the user copy the core's error text out of the form.
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextTone(m_error, TextTone::error);
    m_error->hide();
    column->addWidget(m_error);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("installProgress"));
    // An empty range makes the bar a busy indicator: nothing here reports how far the install has
    // come.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    m_progress->hide();
    // The bar sits in a widget that stays visible and takes the spare width. If the bar were in
    // the row itself, hiding it would give up that space and the buttons would move when an
    // install starts.
    auto *area = new QWidget;
    auto *areaLayout = new QHBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 10, 0);
    areaLayout->addWidget(m_progress);
    buttons->addWidget(area, 1);
    auto *cancel = namedButton(
        c, QStringLiteral("Cancel"),
        [self] {
            if (self)
                self->m_context.windowManager().close();
        },
        true);
    cancel->setObjectName(QStringLiteral("installCancel"));
    styleButton(cancel, QStringLiteral(":/assets/close.svg"));
    buttons->addWidget(cancel);
    auto *accept = namedButton(
        c, QStringLiteral("Accept and Install"),
        [self] {
            if (self)
                self->install();
        },
        false);
    accept->setObjectName(QStringLiteral("installAccept"));
    styleButton(accept, QStringLiteral(":/assets/check.svg"));
    buttons->addWidget(accept);
    // Cancel is switched off with the rest, so the form offers no way to break off an install that
    // has started.
    m_controls << cancel << accept;
    if (!readOr(c, QStringLiteral("installShowRunWithoutInstall"), false,
                [](KalvenorImpl &bind) { return bind.installShowRunWithoutInstall(); })) {
        auto *run = namedButton(
            c, QStringLiteral("Run without install"),
            [ctx] {
                if (ctx)
                    startTask(ctx->bind().installRunWithoutInstall(),
                              QStringLiteral("Failed to run without install: "));
            },
            true);
        run->setObjectName(QStringLiteral("runWithoutInstall"));
        styleButton(run, QStringLiteral(":/assets/toolbar/screen.svg"));
        buttons->addWidget(run);
        m_controls << run;
    }
    column->addLayout(buttons);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Makes one choice row tied to the member of m_choices that flag points to. The box starts from
// that member and writes each change back to it, so install() reads m_choices and need not look at
// the boxes.
QWidget *InstallPage::option(bool InstallChoices::*flag, const QString &label, const QString &name)
{
    auto *box = new QCheckBox;
    box->setObjectName(QStringLiteral("option:") + name);
    // Set before the handler is connected, so that the starting state does not count as a change.
    box->setChecked(m_choices.*flag);
    connect(box, &QCheckBox::toggled, this, [this, flag](bool on) { m_choices.*flag = on; });
    auto *row = new OptionRow(box);
    row->setObjectName(QStringLiteral("optionRow:") + name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(8);
    layout->addWidget(box);
    auto *text = new QLabel(label);
    setTextRole(text, TextRole::body);
    layout->addWidget(text, 1);
    m_boxes << box;
    // The box is listed and not the row: OptionRow tests whether its box is enabled, so switching
    // off the box makes the whole row deaf to clicks.
    m_controls << box;
    return row;
}

// The one switch between a form that takes input and a running install. The flag, the bar and the
// controls change together here, and selectInstallPath() and install() test the flag before they
// begin.
void InstallPage::setIdle(bool idle)
{
    m_enabled = idle;
    m_progress->setVisible(!idle);
    for (QWidget *control : std::as_const(m_controls))
        control->setEnabled(idle);
}

// Asks for a parent folder and adds the program's name to it: for a program named App, picking
// D:\Tools gives D:\Tools\App.
void InstallPage::selectInstallPath()
{
    if (!m_enabled)
        return;
    QPointer<InstallPage> self(this);
    // The page is passed as a parameter and not captured. Parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, a temporary that is gone once
    // this statement ends, long before the picker returns.
    startTask(
        [](QPointer<InstallPage> self) -> QCoro::Task<> {
            WindowContext &c = self->m_context;
            const QString start = self->m_path->text();
            const std::optional<QString> picked =
                co_await folderPicker(c).getDirectoryPath(start, self);
            // The picker can stay open for any time, so the page may be gone by now. Without a
            // picked folder the path stays as it is.
            if (!self || !picked)
                co_return;
            const QString name = co_await c.bind().mainGetAppName();
            if (self)
                self->m_path->setText(*picked + QDir::separator() + name);
        }(self),
        QStringLiteral("Failed to choose the install folder: "));
}

// The install is the core's; a failed call shows its error and gives the form back.
void InstallPage::install()
{
    if (!m_enabled)
        return;
    // Both steps come before the task, because the coroutine runs inside startTask() up to its
    // first wait and may already fail there. Done afterwards, they would hide the error and switch
    // off the form that the catch branch has just given back.
    m_error->hide();
    setIdle(false);
    QPointer<InstallPage> self(this);
    startTask(
        [](QPointer<InstallPage> self, QString options, QString path) -> QCoro::Task<> {
            WindowContext &c = self->m_context;
            QPointer<WindowContext> ctx(&c);
            try {
                // A normal return changes nothing in the form: it stays switched off with the bar
                // running. Only the catch branch makes it idle again.
                co_await c.bind().installInstallMe(options, path);
            } catch (const std::exception &e) {
                const QString error = QString::fromUtf8(e.what());
                debugPrint(QStringLiteral("Failed to install: ") + error);
                // The context is watched apart from the page because translate() below needs it as
                // well.
                if (!self || !ctx)
                    co_return;
                self->setIdle(true);
                self->m_error->setText(translate(c, QStringLiteral("Installation failed")) +
                                       QStringLiteral(": ") + error);
                self->m_error->show();
            }
        }(self, m_choices.optionsText(), m_path->text()),
        QStringLiteral("Failed to install: "));
}

// Shuts down the session before the window goes. The task holds the context and not the page,
// since it has no use for the page after the wait.
void InstallPage::onWindowClose()
{
    QPointer<WindowContext> ctx(&m_context);
    startTask(
        [](QPointer<WindowContext> ctx) -> QCoro::Task<> {
            co_await ctx->globalFfi().close();
            if (!ctx)
                co_return;
            // Has to come before close(), so that this second request to close is let through.
            ctx->windowManager().setPreventClose(false);
            ctx->windowManager().close();
        }(ctx),
        QStringLiteral("Failed to close the install window: "));
}

} // namespace kv
