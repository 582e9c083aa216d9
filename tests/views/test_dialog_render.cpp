// Every dialog and shared view, drawn in both themes, checked on its real pixels: each text
// and icon stands out from what is behind it (4.5:1 for text, 3:1 for large text and
// icons), no view is clipped by its parent or of no size, texts fit their views, and
// dialogs keep their minimum width.
#include "../bridge/await_task.h"
#include "app/process_setup.h"
#include "drawn_colours.h"
#include "models/session/model.h"
#include "models/window/theme.h"
#include "settings_dialog_fixture.h"
#include "utils/start_task.h"
#include "views/chat/unread_counter.h"
#include "views/controls/small_views.h"
#include "views/dialogs/dialog_helpers.h"
#include "views/dialogs/msg_box.h"
#include "views/dialogs/toast.h"
#include "views/session/peer_request_dialogs.h"
#include "windows/main/accounts/address_book_dialogs.h"
#include "windows/main/banners.h"
#include "windows/main/settings/change_id_dialog.h"
#include "windows/main/settings/confirm_dialog.h"
#include "windows/main/settings/custom_password.h"
#include "windows/main/settings/server_settings_dialog.h"
#include "windows/main/settings/trusted_devices_dialog.h"
#include "windows/main/settings/two_factor_dialogs.h"
#include "windows/main/settings/unlock_pin_dialogs.h"
#include "windows/main/settings/whitelist_dialog.h"

#include <QSlider>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

using namespace kv;

namespace {

const QUuid kSession = QUuid::fromString(u"6f1c2b0e-4a55-4d36-9a8e-2f51f0c1d2e3");

// What a row opens: a dialog on the window's manager (answers null), or a view in the page
// (answers it).
using Open = std::function<QWidget *(testing::SettingsDialogWindow &window)>;

// The most common colour of the image: the background of a view's box.
QColor dominantColour(const QImage &image)
{
    // Pixels are counted by exact colour, with alpha forced to opaque so that the same colour is
    // not split over several keys. On a tie the colour met first in the hash's order stays. An
    // empty image yields black.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The highest contrast of a pixel of the image against its background.
double strongestContrast(const QImage &image, const QColor &background)
{
    // 1 is the lowest contrast there is, so a picture in one flat colour gives 1 and misses both
    // limits. Taking the maximum lets the solid core of a stroke count and not its blended edges.
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrastRatio(QColor::fromRgb(image.pixel(x, y)), background));
    return best;
}

// Text is large from 24 pixels, or from 19 when at least DemiBold: 20 pixels in DemiBold count as
// large, 20 in normal weight do not.
bool isLargeText(const QWidget *view)
{
    const QFont font = view->font();
    // pixelSize() is -1 for a font set in points, so the size then comes from the font actually
    // resolved.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    return pixels >= 24 || (pixels >= 19 && font.weight() >= QFont::DemiBold);
}

// A tool button that shows only its icon (its text names it for tooltips and assistive
// tools).
bool isIconOnly(const QWidget *view)
{
    // The style matters as well as the text: a button can carry a text that it does not draw, and
    // measuring that text would report faults nobody can see.
    auto *button = qobject_cast<const QToolButton *>(view);
    return button &&
           (button->text().isEmpty() || button->toolButtonStyle() == Qt::ToolButtonIconOnly);
}

// Views listed here need a contrast of 3:1 whatever their font size. That includes the unread
// counter, although it is not a picture.
bool isIcon(const QWidget *view)
{
    const QString name = view->objectName();
    return name == u"msgboxIcon" || qobject_cast<const SvgIcon *>(view) ||
           qobject_cast<const UnreadMessageCount *>(view) || isIconOnly(view);
}

QString describe(const QWidget *view)
{
    // The result reads like QLabel "loadingText" (Connecting...). Label texts are cut at 30
    // characters to keep the message short. The three values go in through one arg() call, so a
    // "%1" inside a text is not replaced in its turn.
    QString text;
    if (auto *label = qobject_cast<const QLabel *>(view))
        text = label->text().left(30);
    else if (auto *button = qobject_cast<const QAbstractButton *>(view))
        text = button->text();
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(view->metaObject()->className()), view->objectName(), text);
}

// The faults of the views below top, as drawn in image (top's window grabbed whole).
QStringList faultsOf(QWidget *top, const QImage &image)
{
    // Faults are gathered and not reported at the first one, so a failing row names whatever is
    // wrong with its view. The boxes below are mapped to the window, so the image has to show that
    // whole window and not just top.
    QStringList faults;
    QWidget *window = top->window();
    QList<QWidget *> views = top->findChildren<QWidget *>();
    // findChildren() returns descendants without the widget itself, and top can be the very view
    // that draws the text.
    views.prepend(top);
    for (QWidget *view : views) {
        // A view with a window of its own is not part of the grabbed picture, so it has no pixels
        // to check here.
        if (!view->isVisibleTo(window) || view->isWindow())
            continue;
        // Views inside scrolling areas are clipped by design (the dialog body scrolls).
        if (view->size().isEmpty()) {
            // Plain containers and spacers may be empty. Having no size is a fault for views that
            // are meant to show something.
            if (qobject_cast<QLabel *>(view) || qobject_cast<QAbstractButton *>(view) ||
                qobject_cast<QLineEdit *>(view) || isIcon(view))
                faults << QStringLiteral("of no size: ") + describe(view);
            continue;
        }
        QWidget *parent = view->parentWidget();
        // geometry() is in the parent's coordinates, so it is compared with the parent's own
        // rectangle. top is left out because its place is decided by whoever opened it.
        if (parent && view != top && !parent->inherits("QAbstractScrollArea") &&
            !parent->rect().contains(view->geometry()) &&
            (qobject_cast<QLabel *>(view) || qobject_cast<QAbstractButton *>(view)))
            faults << QStringLiteral("clipped by its parent: ") + describe(view);

        // Texts fit their views.
        auto *label = qobject_cast<QLabel *>(view);
        // An icon-only button is treated as no button, which keeps its undrawn text out of the
        // fitting and text checks. It is still measured as an icon further down.
        auto *button = isIconOnly(view) ? nullptr : qobject_cast<QAbstractButton *>(view);
        // A label with the Ignored policy accepts any width regardless of its hint, so the hint
        // says nothing about whether it fits.
        if (label && !label->text().isEmpty() && label->pixmap().isNull() &&
            label->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored) {
            const QRect contents = label->contentsRect();
            // A wrapped text has to fit in height at the width it was given, a single line in
            // width. One pixel is allowed for rounding: a hint of 101 passes in a label 100 wide,
            // 102 does not.
            const bool fits = label->wordWrap()
                                  ? label->heightForWidth(label->width()) <= label->height() + 1
                                  : label->sizeHint().width() <= label->width() + 1;
            if (!fits || contents.isEmpty())
                faults << QStringLiteral("text does not fit: ") + describe(view);
        }
        // The hint of a button includes its padding, so a button fails here even before its
        // letters are cut.
        if (button && !button->text().isEmpty() &&
            button->sizeHint().width() > button->width() + 1 && !qobject_cast<QCheckBox *>(view))
            faults << QStringLiteral("text does not fit: ") + describe(view);

        // Contrast of what the view draws against its own background.
        const bool text = (label && !label->text().isEmpty() && label->pixmap().isNull()) ||
                          (button && !button->text().isEmpty());
        const bool icon = isIcon(view) || (label && !label->pixmap().isNull());
        // Disabled controls are exempt, as in the usual contrast rules, and views that show
        // neither text nor icon have nothing to measure.
        if (!view->isEnabled() || (!text && !icon))
            continue;
        const QRect box(view->mapTo(window, QPoint(0, 0)), view->size());
        // QImage::copy() fills whatever lies outside the picture with zero pixels.
        // dominantColour() would count those as black, so the area is first cut to the image.
        const QImage crop = image.copy(pictureArea(image, box).intersected(image.rect()));
        // Taking the most common colour as background works as long as the strokes cover less of
        // the box than any single colour behind them. It also spares knowing which parent painted
        // that background.
        const QColor background = dominantColour(crop);
        // The condition groups as (icon or large text), then the choice. A normal label with a
        // contrast of 3.8 is reported against 4.5, while an icon with the same contrast passes.
        const double needed = icon || isLargeText(view) ? 3.0 : 4.5;
        const double contrast = strongestContrast(crop, background);
        if (contrast < needed)
            faults << QStringLiteral("contrast %1 < %2: ").arg(contrast, 0, 'f', 2).arg(needed) +
                          describe(view);
    }
    return faults;
}

QWidget *messageBox(testing::SettingsDialogWindow &window, const QString &type,
                    const QString &title, const QString &text, const QString &link = {})
{
    MsgBoxOptions options;
    // The title decides whether the box gets a reconnect handler with its timeout. The handler
    // does nothing, so nothing is contacted if it runs.
    if (title == u"Connection Error") {
        options.reconnect = [](OverlayDialogManager &, const QUuid &, bool) {};
        options.reconnectTimeout = 4;
    }
    msgBox(kSession, type, title, text, link, window.manager(), options);
    // Null tells views() to look for the open dialog through the window instead.
    return nullptr;
}

QWidget *inPage(testing::SettingsDialogWindow &window, QWidget *view)
{
    // The holder belongs to the root, so cleanup() deletes it together with the view. It fills the
    // root, and the stretch below the view keeps the view at its own height instead of spreading
    // it over the page.
    auto *holder = new QWidget(window.root.get());
    auto *layout = new QVBoxLayout(holder);
    layout->addWidget(view);
    layout->addStretch();
    holder->setGeometry(window.root->rect());
    holder->show();
    return holder;
}

QList<TrustedDevice> sampleDevices()
{
    // The times are counted back from now, so the devices are 2, 40 and 89 days old on whatever
    // day the test runs. One day is 24 * 60 * 60 * 1000 = 86,400,000 milliseconds.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 day = 86'400'000;
    return {
        TrustedDevice{QByteArray("\x01\x02\x03", 3), now - 2 * day, "123456789", "alice", "Linux"},
        TrustedDevice{QByteArray("\x04\x05", 2), now - 40 * day, "987654321",
                      "a-rather-long-user-name", "Windows"},
        TrustedDevice{QByteArray("\x06", 1), now - 89 * day, "555000111", "carol", "Mac OS"}};
}

QProperty<QString> &bannerError()
{
    // The property is static because views are given a reference to it and may outlive the call
    // that built them. The two functions below do the same.
    static QProperty<QString> error(QStringLiteral("Failed to connect to the server"));
    return error;
}

QProperty<bool> &notLoading()
{
    static QProperty<bool> loading(false);
    return loading;
}

QProperty<int> &unread()
{
    static QProperty<int> count(7);
    return count;
}

} // namespace

// This lets QTest carry the openers as a data column and QFETCH read them back. The macro
// specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Open)

class TestDialogRender : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::SettingsDialogWindow> m_window;

private slots:
    // One window serves the whole run, so each test has to leave it empty for the next. The
    // settings give it a preset password, which the row "home left pane" relies on when it waits
    // for the warning state.
    void initTestCase()
    {
        setUpProcess(*qApp);
        m_window = std::make_unique<testing::SettingsDialogWindow>(
            R"({"buildinOptions": {"remove-preset-password-warning": "N"},
                "identity": {"presetPermanentPassword": "preset"}})");
    }

    void cleanupTestCase() { m_window.reset(); }

    void cleanup()
    {
        // Dialogs are closed through their manager first, and what is left in the root is deleted
        // afterwards, so the manager does not keep entries whose widgets are gone. This also runs
        // after a failed check, which returns early from the test.
        m_window->closeAll();
        for (QWidget *child : m_window->root->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            delete child;
    }

    // A slider's groove and handle stand out from the window in both themes (the toolkit's
    // default draws them black, invisible on the dark theme).
    void sliderLegible_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void sliderLegible()
    {
        QFETCH(bool, dark);
        m_window->context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        auto *slider = new QSlider(Qt::Horizontal, m_window->root.get());
        slider->setRange(0, 100);
        // Half of the range puts the handle at mid-width, with filled groove to its left and empty
        // groove to its right.
        slider->setValue(50);
        slider->setGeometry(10, 10, 200, 24);
        slider->show();
        testing::SettingsDialogWindow::settle();
        // The picture is taken from the root, cut to the slider's rectangle, so it includes what
        // lies behind the slider.
        const QImage image = m_window->root->grab(slider->geometry()).toImage();
        const QColor background = themeOf(slider).pageBackground;
        // With a picture 200 pixels wide the loop samples x = 50, 100 and 175, one point in each
        // of the three parts.
        const int y = image.height() / 2;
        // The filled part left of the handle, the handle, and the empty groove right of it.
        for (int x : {image.width() / 4, image.width() / 2, image.width() * 7 / 8})
            QVERIFY2(contrastRatio(image.pixelColor(x, y), background) >= 3.0,
                     qPrintable(QStringLiteral("x %1: %2 on %3")
                                    .arg(x)
                                    .arg(image.pixelColor(x, y).name(), background.name())));
        delete slider;
    }

    // Dialogs of different makers end in the same button row: a message box's Cancel and
    // OK and those of the address book's rename dialog are drawn alike (each button's size,
    // its place from the dialog's bottom right corner, and every pixel of the row).
    void buttonRowsAlike_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void buttonRowsAlike()
    {
        QFETCH(bool, dark);
        m_window->context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        struct Row {
            // Measuring from the corner makes dialogs of different size comparable: a button
            // starting at x 200 in a dialog 300 wide is stored at -100, the same as one starting
            // at 300 in a dialog 400 wide.
            QList<QRect> buttons; // from the dialog's bottom right corner
            QImage image;
        };
        // Each call pictures the dialog that is open now and then closes it, so the calls have to
        // alternate with the makers. If no dialog came up, the row stays empty.
        const auto rowOf = [this]() -> Row {
            testing::SettingsDialogWindow::settle();
            CustomAlertDialog *dialog = m_window->shown();
            if (!dialog)
                return {};
            const QPoint corner(dialog->width(), dialog->height());
            Row row;
            QRect all;
            for (QWidget *action : dialog->actions()) {
                const QRect box(action->mapTo(dialog, QPoint(0, 0)), action->size());
                row.buttons << box.translated(-corner);
                // Uniting with a null rectangle gives the other one, so the first button needs no
                // special case.
                all |= box;
            }
            // Six extra pixels on each side bring the surroundings of the buttons into the
            // comparison.
            row.image = dialog->grab(all.adjusted(-6, -6, 6, 6)).toImage();
            m_window->closeAll();
            return row;
        };
        msgBox(kSession, QStringLiteral("info"), QStringLiteral("Prompt"),
               QStringLiteral("The remote side has restarted."), {}, m_window->manager());
        const Row message = rowOf();
        renameDialog(*m_window->context, QStringLiteral("Office"), [](const QString &) {});
        const Row rename = rowOf();
        // A maker that lists OK before Cancel.
        WindowContext &context = *m_window->context;
        // startTask() lets the test go on while this dialog is still open, so that rowOf() can
        // picture it and close it.
        startTask(msgBoxCommon(m_window->manager(), QStringLiteral("Confirmation"),
                               new QLabel(QStringLiteral("Clear the selection?")),
                               [&context](const std::function<void()> &close) {
                                   // OK is handed over first here. The button lists are compared
                                   // in order, so the frame itself has to arrange them as in the
                                   // other two dialogs.
                                   return QList<QWidget *>{
                                       namedButton(context, QStringLiteral("OK"), close, false),
                                       namedButton(context, QStringLiteral("Cancel"), close, true)};
                               }),
                  QStringLiteral("dialog: "));
        const Row common = rowOf();
        // This check must come before the comparisons: if no dialog had opened, three empty rows
        // would compare as equal.
        QCOMPARE(message.buttons.size(), 2);
        for (const Row *other : {&rename, &common}) {
            QCOMPARE(other->buttons, message.buttons);
            // The sizes have to agree before the loop, because it reads both pictures at the
            // coordinates of the first.
            QCOMPARE(other->image.size(), message.image.size());
            // A comparison counts as 0 or 1, so the sum is the number of differing pixels, and the
            // message shows how far apart the rows are.
            int differing = 0;
            for (int y = 0; y < message.image.height(); ++y)
                for (int x = 0; x < message.image.width(); ++x)
                    differing += message.image.pixel(x, y) != other->image.pixel(x, y);
            QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
        }
    }

    void views_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Open>("open");
        // A row is written once, as a name and an opener, and the loop at the end adds it for both
        // themes. The openers do not run here but in views(), after the theme has been set.
        QList<std::pair<QString, Open>> rows;
        using W = testing::SettingsDialogWindow;
        rows << std::pair{QStringLiteral("message info"), Open([](W &w) {
                              return messageBox(w, "info", "Prompt",
                                                "The remote side has restarted.");
                          })}
             << std::pair{QStringLiteral("message connection error"), Open([](W &w) {
                              // This title makes messageBox() add the reconnect options, and the
                              // row also passes a link, so the box is checked with these extras in
                              // place.
                              return messageBox(w, "error", "Connection Error",
                                                "Failed to connect via relay server: timed out",
                                                "https://example.com/help");
                          })}
             << std::pair{QStringLiteral("message success"), Open([](W &w) {
                              return messageBox(w, "success", "Successful",
                                                "The password was changed.");
                          })}
             << std::pair{QStringLiteral("message wait"), Open([](W &w) {
                              return messageBox(w, "wait-uac", "Prompt", "Please wait.");
                          })}
             << std::pair{QStringLiteral("message elevated"), Open([](W &w) {
                              return messageBox(w, "on-uac", "Prompt", "Administrator rights.");
                          })}
             << std::pair{QStringLiteral("message password"), Open([](W &w) {
                              // (an "input-password" box opens the password dialog)
                              return messageBox(w, "custom-os-password", "Password Required",
                                                "Please enter the password.");
                          })}
             << std::pair{QStringLiteral("message with address"), Open([](W &w) {
                              // The address is followed directly by a full stop and then by more
                              // text, so the row covers an address in the middle of a sentence.
                              return messageBox(w, "custom-nook-nocancel-hasclose-info", "Prompt",
                                                "Read https://example.com/docs. Then retry.");
                          })}
             << std::pair{QStringLiteral("loading"), Open([](W &w) -> QWidget * {
                              w.manager().showLoading(QStringLiteral("Connecting..."));
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("controls"), Open([](W &w) -> QWidget * {
                              WindowContext &context = *w.context;
                              // Several controls share one dialog, among them a password field
                              // showing its error, a strength meter with a password already set
                              // and a countdown button. Their colours and sizes are thus checked
                              // in the same frame.
                              openDialog(w.manager(), [&context](const DialogScope &) {
                                  auto *content = new QWidget;
                                  auto *column = new QVBoxLayout(content);
                                  PasswordWidget::Fields fields;
                                  fields.autoFocus = false;
                                  fields.errorText = QStringLiteral("Wrong password");
                                  column->addWidget(new PasswordWidget(context, fields));
                                  auto *meter = new PasswordStrengthIndicator(context);
                                  meter->setPassword(QStringLiteral("Tz8#qLm2"));
                                  column->addWidget(meter);
                                  column->addWidget(new Dialog2FaField(context, {}));
                                  CustomAlertDialog::Fields frame;
                                  frame.title = dialogTitle(context, QStringLiteral("Controls"));
                                  frame.content = content;
                                  frame.actions = {new CountDownButton(
                                                       context, "Reconnect", [] {}, 5),
                                                   namedButton(
                                                       context, "Cancel", [] {}, true),
                                                   namedButton(
                                                       context, "OK", [] {}, false)};
                                  return static_cast<QWidget *>(
                                      new CustomAlertDialog(std::move(frame)));
                              });
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("change id"), Open([](W &w) -> QWidget * {
                              changeIdDialog(*w.context);
                              // A rejected ID: the message and failing chips show.
                              w.find<DialogTextField>("idField")->lineEdit()->setText("1a");
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("whitelist"), Open([](W &w) -> QWidget * {
                              // The field is looked up right after the await, so the task has to
                              // finish once the dialog is up, not when the user closes it.
                              testing::await(changeWhiteList(*w.context));
                              w.find<QPlainTextEdit>("whitelistField")
                                  ->setPlainText("10.0.0.1, 300.1.1.1");
                              w.click("OK");
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("set pin"), Open([](W &w) -> QWidget * {
                              changeUnlockPinDialog(*w.context, QStringLiteral("1234"));
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("check pin"), Open([](W &w) -> QWidget * {
                              checkUnlockPinDialog(*w.context, QStringLiteral("2468"), [] {});
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("confirm"), Open([](W &w) -> QWidget * {
                              CommonConfirmDialog(w.manager(), QStringLiteral("Really?"), [] {});
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("server settings"), Open([](W &w) -> QWidget * {
                              ServerConfig config;
                              config.idServer = QStringLiteral("id.example.org");
                              config.apiServer = QStringLiteral("ftp://api.example.org");
                              showServerSettingsWithValue(config, w.manager());
                              w.click("OK");
                              // The error appears some time after the click, so the row waits for
                              // it. QVERIFY cannot be used in a function that returns a value,
                              // hence a warning in the log when the error stays away.
                              if (!QTest::qWaitFor([&w] {
                                      return !w.find<QLabel>("apiServerError")->isHidden();
                                  }))
                                  qWarning("the server settings show no error");
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("two factor"), Open([](W &w) -> QWidget * {
                              testing::await(change2fa(*w.context));
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("bot"), Open([](W &w) -> QWidget * {
                              testing::await(changeBot(*w.context));
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("trusted devices"), Open([](W &w) -> QWidget * {
                              showTrustedDeviceDialog(*w.context, sampleDevices());
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("error banner"), Open([](W &w) {
                              // The properties passed here are the static ones from above, so they
                              // still exist while the banner is drawn and later deleted.
                              return inPage(w, buildErrorBanner(
                                                   *w.context, [] {}, bannerError(), notLoading()));
                          })}
             << std::pair{QStringLiteral("network error"),
                          Open([](W &w) { return inPage(w, networkErrorWidget(*w.context)); })}
             << std::pair{QStringLiteral("home left pane"), Open([](W &w) {
                              auto *pane = new QWidget;
                              auto *column = new QVBoxLayout(pane);
                              column->addWidget(loadLogo());
                              column->addWidget(loadPowered(*w.context));
                              auto *warning = new PresetPasswordWarning(*w.context);
                              column->addWidget(warning);
                              QWidget *page = inPage(w, pane);
                              // The warning reaches its state some time after it is built. On a
                              // timeout the opener answers null, and as no dialog is open either,
                              // views() then fails at its check of top.
                              if (!QTest::qWaitFor([warning] {
                                      return warning->state() ==
                                             PresetPasswordWarning::State::warning;
                                  }))
                                  return static_cast<QWidget *>(nullptr);
                              // Both returns of this lambda must have the same type, which is why
                              // the null above is cast to QWidget *.
                              return page;
                          })}
             << std::pair{QStringLiteral("counters and icons"), Open([](W &w) {
                              auto *row = new QWidget;
                              auto *layout = new QHBoxLayout(row);
                              layout->addWidget(unreadMessageCountBuilder(&unread()));
                              layout->addWidget(unreadTopRightBuilder(&unread()));
                              layout->addWidget(getPlatformImage(QStringLiteral("Linux"), 30));
                              layout->addStretch();
                              return inPage(w, row);
                          })}
             << std::pair{QStringLiteral("print job"), Open([](W &w) {
                              FFI &ffi = w.context->globalFfi();
                              showPrinterRequestDialog(ffi, ffi.sessionId(), 1,
                                                       QStringLiteral("/tmp/report.pdf"));
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("screenshot"), Open([](W &w) {
                              FFI &ffi = w.context->globalFfi();
                              showScreenshotDialog(ffi, ffi.sessionId(), 1);
                              return nullptr;
                          })}
             << std::pair{QStringLiteral("toast"), Open([](W &w) {
                              // The page goes in first so that the toast lies over real content.
                              // The toast itself is returned, so it is the view whose pixels are
                              // checked.
                              inPage(w, new QLabel(QStringLiteral("Page")));
                              return showToast(*w.context, QStringLiteral("Copied"),
                                               std::chrono::minutes(1));
                          })}
             << std::pair{QStringLiteral("theme controls"), Open([](W &w) {
                              auto *view = new QWidget;
                              auto *column = new QVBoxLayout(view);
                              // One label per role puts texts of different size into one view,
                              // where each is measured against the limit that its own font calls
                              // for.
                              for (const auto &[role, text] :
                                   {std::pair{TextRole::titleLarge, "Large title"},
                                    std::pair{TextRole::body, "Body text"},
                                    std::pair{TextRole::bodySmall, "Small body"},
                                    std::pair{TextRole::labelLarge, "Large label"}}) {
                                  auto *label = new QLabel(QString::fromLatin1(text));
                                  setTextRole(label, role);
                                  column->addWidget(label);
                              }
                              auto *field = new QLineEdit;
                              field->setPlaceholderText(QStringLiteral("Hint text"));
                              column->addWidget(field);
                              auto *combo = new QComboBox;
                              combo->addItems({QStringLiteral("Follow system")});
                              column->addWidget(combo);
                              column->addWidget(new QCheckBox(QStringLiteral("A check box")));
                              return inPage(w, view);
                          })};
        // The suffix becomes part of the row's name, as in "toast, dark". views() compares the
        // full name to find the success message, so a change of that row's name or of the suffixes
        // has to be made there too.
        for (const auto &[name, open] : rows) {
            QTest::newRow(qPrintable(name + QStringLiteral(", light"))) << false << open;
            QTest::newRow(qPrintable(name + QStringLiteral(", dark"))) << true << open;
        }
    }

    void views()
    {
        QFETCH(bool, dark);
        QFETCH(Open, open);
        // The theme is set before the view is built, so the view is drawn in it from the start.
        m_window->context->theme().applyMode(dark ? ThemeMode::dark : ThemeMode::light);
        QWidget *view = open(*m_window);
        // Layouts settle over a few turns (a view polished late asks its parents again).
        for (int turn = 0; turn < 3; ++turn) {
            testing::SettingsDialogWindow::settle();
            // A layout that changes can post a new request to its parent. Such requests are sent
            // here explicitly, and the three turns let them travel upwards.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        CustomAlertDialog *dialog = m_window->shown();
        // A view given back by the opener takes precedence, and otherwise the open dialog is
        // checked. With neither, the next line fails.
        QWidget *top = view ? view : dialog;
        QVERIFY(top);
        QVERIFY(top->isVisible());
        if (dialog && !view) {
            // Dialogs keep their minimum width (a body of at least 320 and the paddings).
            QVERIFY2(dialog->width() >= kMinDialogContentWidth + 48,
                     qPrintable(QString::number(dialog->width())));
            // The corner is mapped into the root, so a dialog that is too large or pushed too far
            // right or down is caught.
            QVERIFY(m_window->root->rect().contains(
                dialog->mapTo(m_window->root.get(), dialog->rect().bottomRight())));
            // The body is as high as its content: nothing of it scrolls out of sight in a
            // window that has room for it.
            auto *body = dialog->findChild<QScrollArea *>();
            QWidget *inner = body->widget();
            // Wrapped text gets taller as it gets narrower, so the height is asked for at the
            // actual width. The plain size hint would be for some other width.
            const int needed = inner->hasHeightForWidth() ? inner->heightForWidth(inner->width())
                                                          : inner->sizeHint().height();
            QVERIFY2(
                needed <= body->viewport()->height() && !body->verticalScrollBar()->isVisible(),
                qPrintable(QStringLiteral("%1 > %2").arg(needed).arg(body->viewport()->height())));
        }
        // The root is grabbed once the layout has settled, and faultsOf() finds the views in this
        // picture by their place in the window.
        const QImage image = m_window->root->grab().toImage();
        const QStringList faults = faultsOf(top, image);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));

        // The success icon's check mark is cut out of its disc.
        if (auto *icon = top->findChild<QWidget *>(QStringLiteral("msgboxIcon"));
            icon && QTest::currentDataTag() ==
                        QLatin1String(dark ? "message success, dark" : "message success, light")) {
            // The general contrast check cannot see a missing mark, because the disc alone stands
            // out from its surroundings. Here one point on the disc is compared with one inside
            // the mark, both in the icon's own coordinates. Without a mark the two colours would
            // be equal and the ratio 1.
            const QImage drawn = icon->grab().toImage();
            const QColor disc = viewPixel(drawn, QPoint(25, 10));
            const QColor mark = viewPixel(drawn, QPoint(22, 32));
            QVERIFY2(contrastRatio(disc, mark) >= 3.0,
                     qPrintable(disc.name() + QStringLiteral(" ") + mark.name()));
        }
    }
};

// The generated main() creates the QApplication before it runs the class, so qApp is valid in
// initTestCase(). The moc file is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_MAIN(TestDialogRender)
#include "test_dialog_render.moc"
