// The sections of the settings page built so far: GeneralSection and DisplaySection, and the place
// of those still to come.
#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/failure_text.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_utils.h"
#include "platform/url_opener.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/controls/audio_input.h"
#include "views/controls/setting_widgets.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/overlay_dialog_manager.h"
#include "views/dialogs/toast.h"
#include "views/session/remote_input.h"
#include "windows/main/online_status_widget.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/main/settings/settings_page.h"
#include "windows/shared/refresh_wrapper.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>

namespace kv {

// Places one card in the column. Card builders return null when their card does not apply, and
// such a card is left out without a gap. A card that is still waiting for its value gets its place
// now, so a late answer cannot change the order of the cards.
void addCard(QVBoxLayout *column, QWidget *card)
{
    if (!card)
        return;
    // The space above a card is the top margin of this wrapper and not a spacing of the column.
    // Hiding the wrapper therefore takes the 15 pixels away too; with a column spacing, a hidden
    // card would still leave a gap.
    auto *gap = new QWidget;
    auto *layout = new QVBoxLayout(gap);
    layout->setContentsMargins(0, 15, 0, 0);
    layout->addWidget(card);
    if (auto *future = qobject_cast<FutureView *>(card)) {
        // A value that was at hand is built already (its signal went before this connection).
        if (!future->child())
            gap->hide();
        // The wrapper is the connection's context, so the connection ends with it. A builder may
        // return null (waylandCard() does so without a token); then the child is null, and card
        // and margin stay hidden.
        QObject::connect(future, &FutureView::built, gap,
                         [gap, future] { gap->setVisible(future->child()); });
    }
    column->addWidget(gap);
}

namespace {

// A view that waits for a later value takes no room until it holds something.
void hideWhileEmpty(FutureView *view)
{
    // Without this, the layout's own margins would push the row or card inward compared with those
    // that are not built later.
    view->layout()->setContentsMargins(0, 0, 0, 0);
    // A value that was at hand is built already (its signal went before this connection).
    if (!view->child())
        view->hide();
    // Visibility is decided again when the builder has run, because it may have returned null.
    // Inside addCard() both the view and its wrapper do this: the view hides itself, the wrapper
    // hides the margin above it.
    QObject::connect(view, &FutureView::built, view, [view] { view->setVisible(view->child()); });
}


// Runs an action when the watched view is clicked.
class ClickFilter : public QObject {
public:
    // The parent owns the filter. recordCard() passes the watched label as parent, so the filter
    // lives as long as the label and needs no cleanup of its own.
    ClickFilter(QObject *parent, std::function<void()> onClick)
        : QObject(parent), m_onClick(std::move(onClick))
    {}

protected:
    // A left release runs the action and stops there, as returning true keeps the event from the
    // watched view. Other events, including releases of other buttons, go on to it as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            m_onClick();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_onClick;
};

// The core's answer to a call, or none when the window went first.
template <typename T>
QCoro::Task<std::optional<T>> ask(QPointer<WindowContext> context,
                                  std::function<QCoro::Task<T>(KalvenorImpl &)> call)
{
    // Both parameters are taken by value, so the coroutine frame holds its own copies while it is
    // suspended. The window is checked here, before the call; it may still go during the wait,
    // which is why the builders given to later() check their context again.
    if (!context)
        co_return std::nullopt;
    co_return co_await call(context->bind());
}

// A view that is built once a later value arrives; it takes no room until then.
template <typename T>
FutureView *later(QCoro::Task<std::optional<T>> task, std::function<QWidget *(const T &)> builder)
{
    // The view may hold its child as soon as it is made, when the value was at hand. Hiding comes
    // second for that reason: hideWhileEmpty() looks at the child first and leaves a filled view
    // visible.
    FutureView *view = futureBuilder<T>(std::move(task), std::move(builder));
    hideWhileEmpty(view);
    return view;
}

} // namespace

// --- General ---

GeneralSection::GeneralSection(WindowContext &context, QWidget *parent)
    : SettingSection(context, parent), m_serviceStopped(serviceStoppedFlag(context))
{
    setObjectName(QStringLiteral("generalSection"));
    // This call belongs in the final class, since build() is still pure virtual while the base
    // constructor runs. It also has to follow the set-up of m_serviceStopped, which serviceCard()
    // reads.
    buildNow();
}

// The order of the calls is the order on the page. Some builders return null and leave no trace;
// others return a view that fills in later but holds its position from the start.
void GeneralSection::build(QVBoxLayout *column)
{
    addCard(column, serviceCard());
    addCard(column, themeCard());
    addCard(column, languageCard());
    addCard(column, hwcodecCard());
    addCard(column, audioInputCard());
    addCard(column, recordCard());
    addCard(column, waylandCard());
    addCard(column, otherCard());
}

// Builds the button that starts or stops the service. Its text and its enabled state follow two
// properties of the section and not of the button, so a rebuild in the middle of a start shows the
// new button in the right state.
QWidget *GeneralSection::serviceCard()
{
    if (m_context.bind().isOutgoingOnly())
        return nullptr;
    auto *button = new QPushButton;
    button->setObjectName(QStringLiteral("serviceButton"));
    QPointer<QPushButton> guard(button);
    WindowContext *context = &m_context;
    // Brings the button in line with both properties at once, so one function serves both
    // notifiers. The guard covers a property that changes after the button has been deleted.
    auto follow = [this, guard, context] {
        if (!guard)
            return;
        guard->setText(translate(*context, m_serviceStopped->value() ? QStringLiteral("Start")
                                                                     : QStringLiteral("Stop")));
        guard->setEnabled(m_serviceButtonEnabled.value());
    };
    // Notifiers report only later changes, so the first text and state have to be set by hand.
    follow();
    // A QPropertyNotifier ends its subscription when it is destroyed. Without keep() it would go
    // at the end of this statement and the button would no longer follow the property.
    keep(m_serviceStopped->addNotifier(follow));
    keep(m_serviceButtonEnabled.addNotifier(follow));
    QPointer<GeneralSection> self(this);
    connect(button, &QPushButton::clicked, this, [self, context] {
        if (!self || !self->m_serviceButtonEnabled.value())
            return;
        // Disabled before the task starts, so a second click finds the flag false and returns. The
        // flag comes back one second after the answer, whether the call succeeded or threw.
        self->m_serviceButtonEnabled = false;
        // The stopped state is also the wanted action: while the service is stopped the button
        // reads "Start" and start is true; while it runs the button reads "Stop" and start is
        // false.
        const bool start = self->m_serviceStopped->value();
        // The lambda captures nothing and takes its state as parameters. Parameters are copied
        // into the coroutine frame, while captures live in the lambda object, which is gone when
        // the click handler returns and the coroutine may still be waiting.
        auto run = [](QPointer<GeneralSection> self, WindowContext *context,
                      bool start) -> QCoro::Task<> {
            try {
                co_await startService(*context, start);
            } catch (...) {
                // The button comes back below whatever the answer; the failure is logged.
                if (self)
                    QTimer::singleShot(1000, self, [self] { self->m_serviceButtonEnabled = true; });
                throw;
            }
            // The section is the timer's context, so the callback is dropped if the section is
            // destroyed within that second.
            if (self)
                QTimer::singleShot(1000, self, [self] { self->m_serviceButtonEnabled = true; });
        };
        startTask(run(self, context, start), QStringLiteral("Failed to start the service: "));
    });
    return new Card(m_context, QStringLiteral("Service"), {insetRow(button)});
}

// Builds the three theme choices. Picking one stores the mode through the theme object and then
// rebuilds the section, because the radio rows keep no state and the mark moves only when they are
// built anew.
QWidget *GeneralSection::themeCard()
{
    // A row is marked when its value equals this text, so it has to be in the same short form as
    // the values listed below, such as "dark".
    const QString current = themeModeShortName(m_context.theme().getThemeModePreference());
    const bool fixed = isOptionFixed(m_context, QStringLiteral("theme"));
    QPointer<GeneralSection> self(this);
    // Stays empty when the option is fixed. An empty action is what makes the radio rows disabled
    // and dimmed.
    std::function<void(const QString &)> onChanged;
    if (!fixed) {
        onChanged = [self](const QString &value) {
            if (!self)
                return;
            auto run = [](QPointer<GeneralSection> self, ThemeMode mode) -> QCoro::Task<> {
                // Taken from the section before the wait, because the section may be gone
                // afterwards while the window still stands. The failure toast needs only the
                // window.
                QPointer<WindowContext> context(&self->m_context);
                // Filled only when the change threw. The text is made inside the handler, where
                // the exception still exists, and shown after it.
                std::optional<QString> failure;
                try {
                    co_await context->theme().changeDarkMode(mode);
                } catch (const std::exception &e) {
                    debugPrint(QStringLiteral("Failed to change the theme: ") +
                               QString::fromUtf8(e.what()));
                    if (context)
                        failure =
                            failureText(*context, QStringLiteral("Failed to change the theme"), e);
                }
                // Not stored: the window kept its theme, and the choices show the stored one.
                if (failure && context)
                    showRedToast(*context, *failure);
                if (self)
                    self->rebuild();
            };
            startTask(run(self, themeModeFromText(value)),
                      QStringLiteral("Failed to change the theme: "));
        };
    }
    QList<QWidget *> rows;
    // Naming std::pair in the first entry gives the list its element type; the plain braces after
    // it could not be deduced alone.
    for (const auto &[value, label] :
         {std::pair{"light", "Light"}, {"dark", "Dark"}, {"system", "Follow System"}})
        rows << new Radio(m_context, QLatin1String(value), current, QLatin1String(label),
                          onChanged);
    return new Card(m_context, QStringLiteral("Theme"), rows);
}

// The languages the core offers as (code, name) pairs in their order; a code listed again
// replaces its name and keeps its place.
QList<QPair<QString, QString>> parseLanguages(const QString &text)
{
    // For example, [["en","English"],["de","Deutsch"],["en","English (US)"]] gives en with
    // "English (US)" first and de second. A list is searched instead of a map because a map would
    // lose the core's order.
    QList<QPair<QString, QString>> pairs;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Broken JSON and valid JSON of another kind both throw, since there is nothing to offer then.
    // A malformed entry inside a proper list is only skipped.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw std::runtime_error("the language list is not a JSON list: " +
                                 error.errorString().toStdString());
    for (const QJsonValue &entry : document.array()) {
        const QJsonArray pair = entry.toArray();
        // An entry that is not a list turns into an empty array in toArray(), so the size test
        // drops it as well. Items after the second are ignored.
        if (pair.size() < 2 || !pair.at(0).isString() || !pair.at(1).isString())
            continue;
        const QString code = pair.at(0).toString();
        const QString name = pair.at(1).toString();
        auto it = std::find_if(pairs.begin(), pairs.end(),
                               [&code](const auto &p) { return p.first == code; });
        if (it != pairs.end())
            it->second = name;
        else
            pairs.append({code, name});
    }
    return pairs;
}

namespace {

// Stores the choice, reloads the windows and then tells the core, in that order. The store is
// awaited, so whatever reads "lang" during the reload finds the new code; if storing throws,
// neither of the later steps runs.
QCoro::Task<> changeLanguage(QPointer<WindowContext> context, QString code)
{
    if (!context)
        co_return;
    const QString key = QStringLiteral("lang");
    co_await context->bind().mainSetLocalOption(key, code);
    if (!context)
        co_return;
    reloadAllWindows(*context);
    // Started as a task of its own and not awaited, so a failure here is reported with its own
    // text and not as a failure to store the option.
    startTask(context->bind().mainChangeLanguage(code),
              QStringLiteral("Failed to change the language: "));
}

} // namespace

// The titled card appears at once and only its body waits for the core's list, unlike the cards
// that are missing altogether until their value arrives.
QWidget *GeneralSection::languageCard()
{
    QPointer<WindowContext> context(&m_context);
    FutureView *body = later<QString>(
        ask<QString>(context, [](KalvenorImpl &bind) { return bind.mainGetLangs(); }),
        [context](const QString &text) -> QWidget * {
            if (!context)
                return nullptr;
            QList<QPair<QString, QString>> pairs = parseLanguages(text);
            ComboBox::Fields fields;
            // The default entry goes in first, so the list has at least one key even when the core
            // offers no language, and keys.first() below is valid. Keys and values are added in
            // step because the drop-down pairs them by position.
            fields.keys << defaultOptionLang(*context);
            fields.values << translate(*context, QStringLiteral("Default"));
            for (const auto &[code, name] : std::as_const(pairs)) {
                fields.keys << code;
                fields.values << name;
            }
            const QString stored = context->bind().mainGetLocalOption(QStringLiteral("lang"));
            // A stored code that is not on offer, for example one the core no longer lists, shows
            // as "Default". The stored value itself is not touched.
            fields.initialKey = fields.keys.contains(stored) ? stored : fields.keys.first();
            fields.enabled = !isOptionFixed(*context, QStringLiteral("lang"));
            fields.onChanged = [context](const QString &code) {
                startTask(changeLanguage(context, code),
                          QStringLiteral("Failed to set the language: "));
            };
            auto *combo = new ComboBox(*context, std::move(fields));
            combo->setObjectName(QStringLiteral("languageCombo"));
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(15, 0, 0, 0);
            layout->addWidget(combo, 1);
            return row;
        });
    return new Card(m_context, QStringLiteral("Language"), {body});
}

// Left out when the core has neither of the two kinds of support, as the switch would have nothing
// to act on.
QWidget *GeneralSection::hwcodecCard()
{
    KalvenorImpl &bind = m_context.bind();
    if (!bind.mainHasHwcodec() && !bind.mainHasVram())
        return nullptr;
    OptionCheckBox::Options options;
    QPointer<WindowContext> context(&m_context);
    // Receives the value read back after the change. The codec check therefore starts only when
    // the option was really stored as on, not when it was turned off.
    options.update = [context](bool stored) {
        if (stored && context)
            startTask(context->bind().mainCheckHwcodec(),
                      QStringLiteral("Failed to check the hardware codecs: "));
    };
    return new Card(m_context, QStringLiteral("Hardware Codec"),
                    {new OptionCheckBox(m_context, QStringLiteral("Enable hardware codec"),
                                        QStringLiteral("enable-hwcodec"), std::move(options))});
}

// Here the builder makes the whole card, title included, so nothing of it shows until the device
// list has arrived.
QWidget *GeneralSection::audioInputCard()
{
    if (m_context.bind().isOutgoingOnly())
        return nullptr;
    QPointer<GeneralSection> self(this);
    WindowContext *context = &m_context;
    FutureView *view = AudioInput::build(
        m_context,
        [self, context](const QStringList &devices, const QString &current,
                        AudioInput::Setter setter) -> QWidget * {
            ComboBox::Fields fields;
            // The device name serves both as key and as shown text, so onChanged can hand its
            // argument straight to the setter.
            fields.keys = devices;
            fields.values = devices;
            fields.initialKey = current;
            fields.onChanged = [self, setter](const QString &device) {
                startTask(setter(device), QStringLiteral("Failed to set the audio input: "));
                if (self)
                    self->rebuild();
            };
            auto *combo = new ComboBox(*context, std::move(fields));
            combo->setObjectName(QStringLiteral("audioInputCombo"));
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(15, 0, 0, 0);
            layout->addWidget(combo, 1);
            return new Card(*context, QStringLiteral("Audio Input Device"), {row});
        });
    // This view comes from AudioInput::build() and not from later(), which would have hidden it
    // while empty, so it has to be done here.
    hideWhileEmpty(view);
    return view;
}

namespace {

// The directory as the core reports it and whether it can be opened. The flag is false also when
// the path names a file, because the check is isDir().
struct RecordDirectory {
    QString path;
    bool exists = false;
};

QCoro::Task<std::optional<RecordDirectory>> recordDirectoryLater(QPointer<WindowContext> context)
{
    if (!context)
        co_return std::nullopt;
    const QString path = context->bind().mainVideoSaveDirectory(false);
    // A folder on a slow or gone network share must not hold up the window.
    QFuture<bool> isDir = QtConcurrent::run([path] { return QFileInfo(path).isDir(); });
    // Waiting here returns control to the event loop while a pool thread looks at the disk. The
    // worker has its own copy of the path and touches neither the window nor the section.
    const bool exists = co_await isDir;
    std::optional<RecordDirectory> result(RecordDirectory{path, exists});
    co_return result;
}

} // namespace

// Builds the recording switches and the directory row once the folder check is back. The directory
// and its state are captured by value, so the click and "Change" actions work with what the row
// shows.
QWidget *GeneralSection::recordCard()
{
    QPointer<GeneralSection> self(this);
    QPointer<WindowContext> context(&m_context);
    const bool outgoingOnly = m_context.bind().isOutgoingOnly();
    const bool incomingOnly = m_context.bind().isIncomingOnly();
    FutureView *view = later<RecordDirectory>(
        recordDirectoryLater(context),
        [self, context, outgoingOnly, incomingOnly](const RecordDirectory &dir) -> QWidget * {
            if (!context)
                return nullptr;
            QList<QWidget *> rows;
            // The incoming switch writes the global option, which is the default of
            // OptionCheckBox. The outgoing one sets isServer to false and writes the local option.
            // A client limited to one direction gets only the switch for that direction.
            if (!outgoingOnly)
                rows << new OptionCheckBox(*context,
                                           QStringLiteral("Automatically record incoming sessions"),
                                           QStringLiteral("allow-auto-record-incoming"));
            if (!incomingOnly) {
                OptionCheckBox::Options local;
                local.isServer = false;
                rows << new OptionCheckBox(*context,
                                           QStringLiteral("Automatically record outgoing sessions"),
                                           QStringLiteral("allow-auto-record-outgoing"), local);
            }
            auto *row = new QWidget;
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(15, 0, 0, 0);
            layout->setSpacing(0);
            auto *name = new QLabel(composeText(
                *context, {translate(*context, QStringLiteral("Directory")), QStringLiteral(":")}));
            // Aligned to the top because a long path wraps over several lines; the label and the
            // button then stay level with its first line.
            layout->addWidget(name, 0, Qt::AlignTop);
            layout->addSpacing(10);
            auto *path = new QLabel;
            path->setObjectName(QStringLiteral("recordDirectory"));
            path->setWordWrap(true);
            // A label guesses the format by default, so a folder name that looks like markup, such
            // as "<b>", would be drawn as rich text instead of being shown as it is.
            path->setTextFormat(Qt::PlainText);
            path->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            path->setText(dir.path);
            // Only a folder that exists gets the link look and the click action. Otherwise the
            // path remains plain text, and "Change" is the way on.
            if (dir.exists) {
                QFont underlined = path->font();
                underlined.setUnderline(true);
                path->setFont(underlined);
                path->setCursor(Qt::PointingHandCursor);
                setTextTone(path, TextTone::link);
                // A click opens the folder in the system's file browser.
                auto *opener = new ClickFilter(path, [context, target = dir.path] {
                    if (context)
                        urlOpener(*context).open(QUrl::fromLocalFile(target));
                });
                path->installEventFilter(opener);
            }
            layout->addWidget(path, 1);
            layout->addSpacing(5);
            const bool fixed = isOptionFixed(*context, QStringLiteral("video-save-directory"));
            auto *change = new Button(
                *context, QStringLiteral("Change"),
                [self, context, dir] {
                    auto run = [](QPointer<GeneralSection> self, QPointer<WindowContext> context,
                                  RecordDirectory dir) -> QCoro::Task<> {
                        if (!context)
                            co_return;
                        // A missing folder is no useful starting point, so the picker gets an
                        // empty path instead.
                        const QString start = dir.exists ? dir.path : QString();
                        const std::optional<QString> picked =
                            co_await folderPicker(*context).getDirectoryPath(start, self.data());
                        // Without a pick the stored directory stays as it was and nothing is
                        // rebuilt. The window is checked again because the picker may stay open
                        // for a long time.
                        if (!picked || !context)
                            co_return;
                        const QString key = QStringLiteral("video-save-directory");
                        co_await context->bind().mainSetLocalOption(key, *picked);
                        // The rebuild reads the directory anew and repeats the folder check, so
                        // path, underline and click action all match the new choice.
                        if (self)
                            self->rebuild();
                    };
                    startTask(run(self, context, dir),
                              QStringLiteral("Failed to change the directory: "));
                },
                !fixed);
            layout->addWidget(change, 0, Qt::AlignTop);
            rows << row;
            return new Card(*context, QStringLiteral("Recording"), rows);
        });
    return view;
}

namespace {

// Shared by the read in waylandCard() and the clearing below, so both work on the same entry.
const QString kRestoreTokenKey = QStringLiteral("wayland-restore-token");

// Asks for confirmation, lets the core clear the token and rebuilds the section. It may wait
// twice, for the user and for the core, so window, dialog manager and section are held through
// guarded pointers and checked after each wait before they are used.
QCoro::Task<> clearWaylandSelection(QPointer<WindowContext> context,
                                    QPointer<GeneralSection> section)
{
    if (!context)
        co_return;
    OverlayDialogManager &manager = context->globalFfi().dialogManager();
    QPointer<OverlayDialogManager> dm(&manager);
    auto *text = new QLabel(
        translate(*context, QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
    text->setWordWrap(true);
    // Shared between the OK button and this coroutine. It starts as false, so closing the dialog
    // in some way other than OK counts as a refusal.
    auto confirmed = std::make_shared<bool>(false);
    const auto buttons = [context, dm, confirmed](std::function<void()> close) {
        return QList<QWidget *>{
            dialogButton(*context, QStringLiteral("OK"),
                         [close, confirmed] {
                             *confirmed = true;
                             // The flag is set before this call because closing ends the wait on
                             // the dialog, and the coroutine then reads the flag.
                             close();
                         }),
            dialogButton(
                *context, QStringLiteral("Cancel"),
                [dm] {
                    if (dm)
                        dm->dismissAll();
                },
                DialogButtonOptions{{}, true, {}, {}}),
        };
    };
    const QString title = QStringLiteral("Confirmation");
    co_await msgBoxCommon(manager, title, text, buttons);
    if (!*confirmed || !context)
        co_return;
    const QString clear = QStringLiteral("clear");
    const QString error =
        co_await context->bind().mainHandleWaylandScreencastRestoreToken(kRestoreTokenKey, clear);
    // Comes before the error box is opened; done afterwards it would dismiss that box too.
    if (dm)
        dm->dismissAll();
    if (!context)
        co_return;
    // The core answers with an error text, and an empty answer means success. On an error the
    // section is not rebuilt, so the card and its button stay for another try.
    if (!error.isEmpty()) {
        msgBox(context->globalFfi().sessionId(), QStringLiteral("custom-nocancel"),
               QStringLiteral("Error"), error, QString(), manager);
        co_return;
    }
    // The rebuild asks for the token again. When it is gone, waylandCard() builds nothing and the
    // card disappears.
    if (section)
        section->rebuild();
}

} // namespace

// Asks the core for the stored token and shows the card only when there is one, since without it
// there is no selection to clear.
QWidget *GeneralSection::waylandCard()
{
    QPointer<WindowContext> context(&m_context);
    QPointer<GeneralSection> self(this);
    FutureView *view = later<QString>(
        ask<QString>(context,
                     [](KalvenorImpl &bind) {
                         return bind.mainHandleWaylandScreencastRestoreToken(kRestoreTokenKey,
                                                                             QStringLiteral("get"));
                     }),
        [context, self](const QString &token) -> QWidget * {
            if (token.isEmpty() || !context)
                return nullptr;
            auto *button = new Button(
                *context, QStringLiteral("Clear Wayland screen selection"),
                [context, self] {
                    startTask(clearWaylandSelection(context, self),
                              QStringLiteral("Failed to clear the Wayland screen selection: "));
                },
                true, QStringLiteral("clear_Wayland_screen_selection_tip"));
            QColor error = themeOf(context->rootWidget()).error;
            // The alpha has to survive the trip through the style sheet, so the background is
            // written with HexArgb: 0.75 becomes bf, the first two digits of #bfrrggbb. The plain
            // name() used for the text colour drops the alpha.
            error.setAlphaF(0.75f);
            button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; }")
                                      .arg(error.name(QColor::HexArgb),
                                           themeOf(context->rootWidget()).onError.name()));
            return new Card(*context, QStringLiteral("Wayland"), {insetRow(button)});
        });
    return view;
}

// Collects the switches that have no card of their own. An incoming-only client loses the rows
// about outgoing connections, an outgoing-only client loses the wallpaper row, and adaptive
// bitrate appears in both.
QWidget *GeneralSection::otherCard()
{
    KalvenorImpl &bind = m_context.bind();
    const bool incomingOnly = bind.isIncomingOnly();
    const bool outgoingOnly = bind.isOutgoingOnly();
    QPointer<WindowContext> context(&m_context);
    QPointer<GeneralSection> self(this);
    // Makes a row for a local option with the default getter and setter. The lambda captures this
    // but is used only while the card is being built.
    auto local = [this](const char *label, const char *key) {
        OptionCheckBox::Options options;
        options.isServer = false;
        return new OptionCheckBox(m_context, QLatin1String(label), QLatin1String(key), options);
    };
    QList<QWidget *> rows;
    if (!incomingOnly)
        rows << local("Confirm before closing multiple tabs", "enable-confirm-closing-tabs");
    rows << new OptionCheckBox(m_context, QStringLiteral("Adaptive bitrate"),
                               QStringLiteral("enable-abr"));
    if (!outgoingOnly) {
        // The view takes its position among the rows at once and stays hidden unless the core
        // reports support, so the rows below keep their order when the answer comes.
        rows << later<bool>(
            ask<bool>(context,
                      [](KalvenorImpl &bind) { return bind.mainSupportRemoveWallpaper(); }),
            [context, self](const bool &supported) -> QWidget * {
                if (!supported || !context)
                    return nullptr;
                const QString key = QStringLiteral("allow-remove-wallpaper");
                OptionCheckBox::Options options;
                // The "Test" button exists only while the option is on, so a change needs a
                // rebuild. The zero timer puts it off to the next turn of the event loop, after
                // the row that reported the change has returned.
                options.update = [self](bool) {
                    if (self)
                        QTimer::singleShot(0, self, [self] { self->rebuild(); });
                };
                auto *row = new QWidget;
                auto *layout = new QHBoxLayout(row);
                layout->setContentsMargins(0, 0, 0, 0);
                layout->addWidget(
                    new OptionCheckBox(*context,
                                       QStringLiteral("Remove wallpaper during incoming sessions"),
                                       key, std::move(options)),
                    1);
                // Reads the stored option and not the check box, which fits because this runs
                // again after each change.
                if (mainGetBoolOptionSync(*context, key)) {
                    layout->addWidget(
                        new SettingCountDownButton(*context, QStringLiteral("Test"), 5, [context] {
                            if (context)
                                startTask(context->bind().mainTestWallpaper(5),
                                          QStringLiteral("Failed to test the wallpaper: "));
                        }));
                }
                return row;
            });
    }
    if (!incomingOnly) {
        rows << local("Open connection in new tab", "enable-open-new-connections-in-tabs");
        OptionCheckBox::Options texture;
        // The shown value comes from the core's own answer on texture rendering instead of the
        // stored text of the option. Once the window is gone it reads as off.
        texture.optGetter = [context] {
            return context && context->bind().mainGetUseTextureRender();
        };
        // The captured pointer lives in the options object and not in the coroutine frame. It is
        // used only up to the point where the wait begins, so the coroutine does not depend on the
        // row outliving the call.
        texture.optSetter = [context](QString key, bool on) -> QCoro::Task<> {
            if (!context)
                co_return;
            const QString value = on ? QStringLiteral("Y") : QStringLiteral("N");
            co_await context->bind().mainSetLocalOption(key, value);
        };
        auto *textureRow = new OptionCheckBox(m_context, QStringLiteral("Use texture rendering"),
                                              QStringLiteral("use-texture-render"), texture);
        textureRow->setToolTip(translate(m_context, QStringLiteral("texture_render_tip")));
        rows << textureRow;
        if (!isCustomClient(m_context))
            rows << local("Check for software update on startup", "enable-check-update");
        rows << local("Enable UDP hole punching", "enable-udp-punch");
        rows << local("Enable IPv6 P2P connection", "enable-ipv6-punch");
    }
    // The core decides whether this row applies, so no platform test is needed here.
    if (bind.mainShowOption(QStringLiteral("allow-linux-headless")))
        rows << new OptionCheckBox(m_context, QStringLiteral("Allow linux headless"),
                                   QStringLiteral("allow-linux-headless"));
    return new Card(m_context, QStringLiteral("Other"), rows);
}

// --- Display ---

DisplaySection::DisplaySection(WindowContext &context, QWidget *parent)
    : SettingSection(context, parent)
{
    setObjectName(QStringLiteral("displaySection"));
    buildNow();
}

// Every card reads its stored default while it is built. The radio cards rebuild the section after
// a change, which is how one choice can add or remove controls elsewhere on the page.
void DisplaySection::build(QVBoxLayout *column)
{
    addCard(column, radioCard(QStringLiteral("Default View Style"), QStringLiteral("view_style"),
                              {{QStringLiteral("original"), QStringLiteral("Scale original")},
                               {QStringLiteral("adaptive"), QStringLiteral("Scale adaptive")}}));
    addCard(column,
            radioCard(QStringLiteral("Default Scroll Style"), QStringLiteral("scroll_style"),
                      {{QStringLiteral("scrollauto"), textKey(QStringLiteral("ScrollAuto"))},
                       {QStringLiteral("scrollbar"), QStringLiteral("Scrollbar")}}));
    // Read here as well as in radioCard(), because it decides whether the custom controls are
    // made. Picking "custom" stores it and rebuilds the section; this read then finds "custom" and
    // the controls appear under the choices. Picking "best" removes them the same way.
    const QString quality =
        m_context.bind().mainGetUserDefaultOption(QStringLiteral("image_quality"));
    addCard(column,
            radioCard(QStringLiteral("Default Image Quality"), QStringLiteral("image_quality"),
                      {{QStringLiteral("best"), QStringLiteral("Good image quality")},
                       {QStringLiteral("balanced"), QStringLiteral("Balanced")},
                       {QStringLiteral("low"), QStringLiteral("Optimize reaction time")},
                       {QStringLiteral("custom"), QStringLiteral("Custom")}},
                      quality == u"custom" ? customImageQualitySetting(m_context) : nullptr));
    addCard(column, codecCard());
    addCard(column, trackpadSpeedCard());
    addCard(column, privacyModeCard());
    addCard(column, otherDefaultsCard());
}

// Builds a card of radio rows for a user default. The choices are (stored value, label) pairs, and
// the row whose value equals the stored one is marked. An optional widget goes under the rows; the
// card takes it over.
QWidget *DisplaySection::radioCard(const QString &title, const QString &key,
                                   const QList<QPair<QString, QString>> &choices, QWidget *below)
{
    const QString current = m_context.bind().mainGetUserDefaultOption(key);
    std::function<void(const QString &)> onChanged;
    // For a fixed option the action stays empty, which disables the rows while still showing the
    // value in force.
    if (!isOptionFixed(m_context, key)) {
        QPointer<DisplaySection> self(this);
        onChanged = [self, key](const QString &value) {
            auto run = [](QPointer<DisplaySection> self, QString key,
                          QString value) -> QCoro::Task<> {
                if (!self)
                    co_return;
                // The section is rebuilt only after the store has finished, so the new rows read
                // the new value. If storing throws, the rebuild is skipped and the failure is
                // reported with the option's key.
                co_await self->m_context.bind().mainSetUserDefaultOption(key, value);
                if (self)
                    self->rebuild();
            };
            startTask(run(self, key, value),
                      QStringLiteral("Failed to store ") + key + QStringLiteral(": "));
        };
    }
    QList<QWidget *> rows;
    for (const auto &[value, label] : choices)
        rows << new Radio(m_context, value, current, label, onChanged);
    if (below) {
        auto *indent = new QWidget;
        auto *layout = new QHBoxLayout(indent);
        layout->setContentsMargins(15, 5, 0, 0);
        layout->addWidget(below);
        rows << indent;
    }
    auto *card = new Card(m_context, title, rows);
    card->setObjectName(QStringLiteral("card:") + key);
    return card;
}

// The codecs offered: the four that always decode, then H264 and H265 when the hardware
// decodes them.
QStringList codecChoices(const QString &hwdecodings)
{
    // For example, {"h264":true,"h265":false} gives auto, vp8, vp9, av1, h264. Text that cannot be
    // used is logged and leaves just these four, so the codec card still appears.
    QStringList codecs{QStringLiteral("auto"), QStringLiteral("vp8"), QStringLiteral("vp9"),
                       QStringLiteral("av1")};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(hwdecodings.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        debugPrint(QStringLiteral("failed to parse supported hwdecodings, err=") +
                   (error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("not an object")));
        return codecs;
    }
    const QJsonObject object = document.object();
    // A missing key or a value that is not a JSON boolean, such as the string "true", counts as
    // not supported.
    if (object.value(QStringLiteral("h264")).toBool(false))
        codecs << QStringLiteral("h264");
    if (object.value(QStringLiteral("h265")).toBool(false))
        codecs << QStringLiteral("h265");
    return codecs;
}

QWidget *DisplaySection::codecCard()
{
    // Has to cover each codec that codecChoices() can return. A codec added there but not here
    // would get a row with an empty label.
    static const QHash<QString, QString> labels = {
        {QStringLiteral("auto"), QStringLiteral("Auto")},
        {QStringLiteral("vp8"), QStringLiteral("VP8")},
        {QStringLiteral("vp9"), QStringLiteral("VP9")},
        {QStringLiteral("av1"), QStringLiteral("AV1")},
        {QStringLiteral("h264"), QStringLiteral("H264")},
        {QStringLiteral("h265"), QStringLiteral("H265")},
    };
    QList<QPair<QString, QString>> choices;
    for (const QString &codec : codecChoices(m_context.bind().mainSupportedHwdecodings()))
        choices.append({codec, labels.value(codec)});
    return radioCard(QStringLiteral("Default Codec"), QStringLiteral("codec-preference"), choices);
}

// The stored default trackpad speed: 100 when unset or not a whole number.
int storedTrackpadSpeed(const QString &text)
{
    // " 150 " gives 150 because the text is trimmed first. "1.5", "fast" and an empty text fail
    // the conversion and give 100.
    bool ok = false;
    const int speed = text.trimmed().toInt(&ok);
    return ok ? speed : 100;
}

// Builds the speed control with the stored default as its start value. The number is passed as a
// shared pointer, so it lives on with the widget after this function returns.
QWidget *DisplaySection::trackpadSpeedCard()
{
    auto *place = new QWidget;
    place->setObjectName(QLatin1String(kTrackpadSpeedPlace));
    auto *layout = new QVBoxLayout(place);
    layout->setContentsMargins(15, 0, 0, 0);
    const QString key = QStringLiteral("trackpad-speed");
    auto speed =
        std::make_shared<int>(storedTrackpadSpeed(m_context.bind().mainGetUserDefaultOption(key)));
    QPointer<WindowContext> context(&m_context);
    // Stores each value the widget reports, as decimal text that storedTrackpadSpeed() can read
    // back. No rebuild follows, unlike with the radio cards, so the control stays in place while
    // the user goes on adjusting it.
    layout->addWidget(new TrackpadSpeedWidget(speed, [context, key](int value) {
        if (context)
            startTask(context->bind().mainSetUserDefaultOption(key, QString::number(value)),
                      QStringLiteral("Failed to store the trackpad speed: "));
    }));
    auto *card = new Card(m_context, QStringLiteral("Default trackpad speed"), {place});
    card->setObjectName(QStringLiteral("card:trackpad-speed"));
    return card;
}

// The privacy-mode implementations the core offers, as (key, name) pairs; none when the
// text is not such a list.
std::optional<QList<QPair<QString, QString>>> privacyModeImpls(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Unlike parseLanguages(), bad text is logged and answered with no value instead of an
    // exception, so the rest of the section still builds.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        debugPrint(QStringLiteral("failed to parse supported privacy mode impls, err=") +
                   (error.error != QJsonParseError::NoError ? error.errorString()
                                                            : QStringLiteral("not a list")));
        return std::nullopt;
    }
    QList<QPair<QString, QString>> impls;
    for (const QJsonValue &entry : document.array()) {
        const QJsonArray pair = entry.toArray();
        // Entries that are not lists or have fewer than two items are skipped; further items are
        // ignored. An item that is not a string becomes an empty text.
        if (pair.size() >= 2)
            impls.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return impls;
}

// Much like radioCard(), but it reads and writes the option through mainGetOptionSync() and
// mainSetOption() instead of the user defaults, so that method cannot be used here.
QWidget *DisplaySection::privacyModeCard()
{
    KalvenorImpl &bind = m_context.bind();
    const std::optional<QList<QPair<QString, QString>>> impls =
        privacyModeImpls(bind.mainSupportedPrivacyModeImpls());
    // With a single implementation there is nothing to choose, so the card appears from two
    // upwards. An unreadable list and an empty one end the same way.
    if (!impls || impls->size() < 2)
        return nullptr;
    const QString key = QStringLiteral("privacy-mode-impl-key");
    QString current = bind.mainGetOptionSync(key);
    // Nothing chosen yet: the core's default is marked, so the card shows what applies. It is not
    // stored until the user picks a row.
    if (current.isEmpty())
        current = bind.mainDefaultPrivacyModeImpl();
    QPointer<DisplaySection> self(this);
    auto onChanged = [self, key](const QString &value) {
        auto run = [](QPointer<DisplaySection> self, QString key, QString value) -> QCoro::Task<> {
            if (!self)
                co_return;
            co_await self->m_context.bind().mainSetOption(key, value);
            if (self)
                self->rebuild();
        };
        startTask(run(self, key, value), QStringLiteral("Failed to store the privacy mode: "));
    };
    QList<QWidget *> rows;
    for (const auto &[implKey, name] : *impls)
        rows << new Radio(m_context, implKey, current, name, onChanged);
    auto *card = new Card(m_context, QStringLiteral("Privacy mode"), rows);
    card->setObjectName(QStringLiteral("card:privacy-mode-impl-key"));
    return card;
}

// The text a switch for new sessions stores when turned off.
QString otherDefaultOffValue(WindowContext &context, const QString &key)
{
    // Copy and paste of files stores an explicit "N" for every client. For the other switches it
    // depends on the client: "N" for a custom one, an empty text otherwise. The getter in
    // otherDefaultsCard() takes anything but "Y" as off, so both forms show an unticked box.
    if (key == u"enable-file-copy-paste")
        return QStringLiteral("N");
    return isCustomClient(context) ? QStringLiteral("N") : QString();
}

QWidget *DisplaySection::otherDefaultsCard()
{
    QPointer<DisplaySection> self(this);
    QPointer<WindowContext> context(&m_context);
    QList<QWidget *> rows;
    for (const auto &[label, key] : otherDefaultSettings()) {
        OptionCheckBox::Options options;
        // The name from the structured binding is copied into a capture of its own, so the getter
        // keeps its key after the loop has moved on.
        options.optGetter = [context, key = key] {
            return context && context->bind().mainGetUserDefaultOption(key) == u"Y";
        };
        options.optSetter = [context](QString key, bool on) -> QCoro::Task<> {
            if (!context)
                co_return;
            // The value is worked out before the wait, while the window is known to exist.
            const QString value = on ? QStringLiteral("Y") : otherDefaultOffValue(*context, key);
            co_await context->bind().mainSetUserDefaultOption(key, value);
        };
        // Each change rebuilds the section, on the next turn of the event loop so that the row
        // reporting it has finished first. The timer is tied to the section and does nothing once
        // that is gone.
        options.update = [self](bool) {
            if (self)
                QTimer::singleShot(0, self, [self] { self->rebuild(); });
        };
        rows << new OptionCheckBox(m_context, label, key, std::move(options));
    }
    auto *card = new Card(m_context, QStringLiteral("Other Default Options"), rows);
    card->setObjectName(QStringLiteral("card:other-defaults"));
    return card;
}

// --- LaterSection ---

LaterSection::LaterSection(WindowContext &context, SettingsTabKey key, QWidget *parent)
    : SettingSection(context, parent), m_key(key)
{
    setObjectName(settingsTabKeyName(key) + QStringLiteral("Section"));
    // m_key has to be set by now, because build() picks the title from it.
    buildNow();
}

void LaterSection::build(QVBoxLayout *column)
{
    // The key's number is the index, so the entries must stay in the order of the enum, with one
    // for each key: number 3 gives "Display". There is no range check before the access.
    static const char *const labels[] = {"General", "Security", "Network", "Display",
                                         "Plugin",  "Account",  "Printer", "About"};
    // The title is added without addCard(), so the 15 pixels that each card gets above it are
    // added here.
    column->addSpacing(15);
    auto *title = new QLabel(translate(m_context, QLatin1String(labels[int(m_key)])));
    setTextRole(title, TextRole::titleLarge);
    title->setContentsMargins(15, 10, 0, 10);
    column->addWidget(title);
}

} // namespace kv
