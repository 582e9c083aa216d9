// The settings page: the frame at each section, the Display section with the custom
// quality sliders, and the row controls in their states (fixed, dimmed, locked, counting).
#include "windows/main/settings/settings_page.h"
#include "gallery.h"
#include "generated_bridge.h"
#include "models/window/window_context.h"
#include "utils/start_task.h"
#include "windows/main/settings/setting_rows.h"

#include <QVBoxLayout>

using namespace kv;

namespace {

// Builds gallery entries for the settings page and for its row controls. section() opens the whole
// page at a given tab, with a size chosen per entry because the sections differ in height. One
// entry also starts customQuality on its view, which stores a custom image quality, rebuilds the
// Display section with it and then sets the option to balanced. The last entry puts single
// controls side by side in a card, with options that hold them in states a page would show just
// now and then.
gallery::Entry section(const QString &name, SettingsTabKey key, QSize size = QSize(860, 1000))
{
    return {name, size, [key](WindowContext &context, QWidget *parent) -> QWidget * {
                return new DesktopSettingPage(context, key, parent);
            }};
}

// The parameters are QPointers held by value: the coroutine goes on after its caller has returned,
// and the window or the view may be destroyed while it is suspended.
QCoro::Task<> customQuality(QPointer<WindowContext> context, QPointer<QWidget> view)
{
    const QString key = QStringLiteral("image_quality");
    const QString value = QStringLiteral("custom");
    // Waited for before the rebuild, as the section would otherwise be built from the earlier
    // value.
    co_await context->bind().mainSetUserDefaultOption(key, value);
    // The view may have been closed during the wait, and then there is no section to rebuild.
    if (!view)
        co_return;
    if (auto *display = view->findChild<DisplaySection *>())
        display->rebuild();
    const QString reset = QStringLiteral("balanced");
    // The option is stored outside the view, so leaving it at custom would change the Display
    // section in other entries. The section already rebuilt is not rebuilt again here.
    if (context)
        co_await context->bind().mainSetUserDefaultOption(key, reset);
}

} // namespace

KV_GALLERY_ENTRIES(list)
{
    list << section(QStringLiteral("settings_general"), SettingsTabKey::general, QSize(860, 1400))
         << section(QStringLiteral("settings_display"), SettingsTabKey::display, QSize(860, 1700))
         << section(QStringLiteral("settings_security_place"), SettingsTabKey::safety,
                    QSize(860, 400));
    gallery::Entry custom = section(QStringLiteral("settings_display_custom_quality"),
                                    SettingsTabKey::display, QSize(860, 700));
    // section() sets no such step, so it is added to the finished entry before that is put in the
    // list.
    custom.afterShown = [](WindowContext &context, QWidget *view) {
        startTask(customQuality(&context, view), QStringLiteral("gallery: "));
    };
    list << custom;

    list << gallery::Entry{
        QStringLiteral("settings_rows"), QSize(600, 560),
        [](WindowContext &context, QWidget *parent) {
            auto *box = new QWidget(parent);
            auto *column = new QVBoxLayout(box);
            // The three switches below share the option enable-abr, so their different states come
            // from these Options and not from stored values.
            OptionCheckBox::Options dimmed;
            dimmed.enabled = false;
            OptionCheckBox::Options fake;
            fake.fakeValue = true;
            ComboBox::Fields off;
            // One list serves as keys and values, so the key of a choice is also its text.
            off.keys = off.values = QStringList{QStringLiteral("A disabled choice")};
            off.enabled = false;
            ComboBox::Fields on;
            on.keys = on.values =
                QStringList{QStringLiteral("Microphone (USB)"), QStringLiteral("B")};
            // The timer function passed in starts no timer and does not call its callback; it just
            // returns a handle. After the click the count therefore stays where it began, and the
            // view looks the same at any moment.
            auto *counting = new SettingCountDownButton(
                context, QStringLiteral("Test"), 5, [] {},
                [](std::chrono::milliseconds, std::function<void()>) {
                    return std::make_shared<int>(0);
                });
            counting->click();
            column->addWidget(new Card(
                context, QStringLiteral("Row controls"),
                {new OptionCheckBox(context, QStringLiteral("A switch that takes input"),
                                    QStringLiteral("enable-abr")),
                 new OptionCheckBox(context, QStringLiteral("A disabled switch"),
                                    QStringLiteral("enable-abr"), dimmed),
                 new OptionCheckBox(context, QStringLiteral("A switch with a fixed value"),
                                    QStringLiteral("enable-abr"), fake),
                 new Radio(context, QStringLiteral("a"), QStringLiteral("a"),
                           QStringLiteral("A chosen radio"), [](const QString &) {}),
                 new Radio(context, QStringLiteral("b"), QStringLiteral("a"),
                           QStringLiteral("A radio without an action"), {}),
                 new SubLabeledWidget(context, QStringLiteral("Label"),
                                      new Button(context, QStringLiteral("Action"), [] {}), true),
                 new SubButton(context, true), new ComboBox(context, on),
                 new ComboBox(context, off), counting}));
            // Shown in the locked state; the action is empty, so pressing it unlocks nothing.
            column->addWidget(
                lock(context, true, QStringLiteral("Unlock security settings"), [] {}));
            column->addStretch(1);
            return box;
        }};
}
