// The Account, About and Printer sections of the settings page.
#include "generated_bridge.h"
#include "models/accounts/user_model.h"
#include "models/session/model.h"
#include "models/settings/printer_model.h"
#include "models/window/native_model.h"
#include "models/window/option_helpers.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "platform/url_opener.h"
#include "utils/shared_utils.h"
#include "utils/start_task.h"
#include "views/controls/small_views.h"
#include "views/controls/text_format.h"
#include "windows/main/accounts/login.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/main/settings/settings_page.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace kv {

const QString kVendorSite = QStringLiteral("https://kalvenor.com");
const QString kVendorPrivacyPage = QStringLiteral("https://kalvenor.com/privacy");

namespace {

// Returned without a parent: the layout of the row that takes the label becomes responsible for
// it. The text can be marked with the mouse and copied.
QLabel *selectable(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    setTextRole(label, TextRole::body);
    return label;
}

// The 15 pixels at the left match the left margin of a card's title, so the text starts in line
// with it.
QWidget *padded(QWidget *child)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(15, 4, 15, 4);
    layout->addWidget(child);
    return holder;
}

} // namespace

// --- AccountSection ---

AccountSection::AccountSection(WindowContext &context, QWidget *parent)
    : SettingSection(context, parent)
{
    setObjectName(QStringLiteral("accountSection"));
    // The base constructor only sets up the scroll area. The first build is started here because a
    // virtual call made from the base constructor would not yet reach this class's build().
    buildNow();
    // The card follows the signed-in user.
    QPointer<AccountSection> self(this);
    // The zero timer moves the rebuild out of the property's notification and into the event loop,
    // and with the section as its context it is dropped if the section dies first. The handle has
    // its own member because m_notifiers is cleared at each build, which would end this
    // subscription after the first one.
    m_userNotifier = context.globalFfi().userModel().userName.addNotifier([self] {
        if (self)
            QTimer::singleShot(0, self, [self] { self->rebuild(); });
    });
}

void AccountSection::build(QVBoxLayout *column)
{
    WindowContext &c = m_context;
    const QString name = c.globalFfi().userModel().userName.value();
    QPointer<WindowContext> ctx(&c);
    // An empty user name stands for signed out. The button's lambda may capture this as a fixed
    // value, since a change of the name rebuilds the card with a new button.
    const bool signedIn = !name.isEmpty();
    auto *button = new Button(c, signedIn ? QStringLiteral("Logout") : QStringLiteral("Login"),
                              [ctx, signedIn] {
                                  if (!ctx)
                                      return;
                                  if (signedIn)
                                      logOutConfirmDialog(*ctx);
                                  else
                                      startTask(loginDialog(*ctx),
                                                QStringLiteral("Failed to sign in: "));
                              });
    button->setObjectName(QStringLiteral("accountButton"));
    QList<QWidget *> rows{insetRow(button)};
    // The name line exists only while somebody is signed in; otherwise the card holds just the
    // login button.
    if (signedIn) {
        auto *line = selectable(
            composeText(c, {translate(c, QStringLiteral("Username")), QStringLiteral(": "), name}));
        line->setObjectName(QStringLiteral("userNameLine"));
        rows << padded(line);
    }
    auto *card = new Card(c, QStringLiteral("Account"), rows);
    card->setObjectName(QStringLiteral("card:account"));
    addCard(column, card);
}

// --- AboutSection ---

namespace {

// The core's answers for the About card, collected in full before the card is built, so that it
// never shows with some of its lines still blank.
struct AboutTexts {
    QString license, version, buildDate, fingerprint;
};

// Asks for the four texts one after another. The window can close during each await, so the guard
// is tested before every use of the context; nullopt means that it has gone. After the last answer
// the context is not needed any more, and the texts are returned without another test.
QCoro::Task<std::optional<AboutTexts>> aboutTexts(QPointer<WindowContext> ctx)
{
    AboutTexts texts;
    if (!ctx)
        co_return std::nullopt;
    texts.license = co_await ctx->bind().mainGetLicense();
    if (!ctx)
        co_return std::nullopt;
    texts.version = co_await ctx->bind().mainGetVersion();
    if (!ctx)
        co_return std::nullopt;
    texts.buildDate = co_await ctx->bind().mainGetBuildDate();
    if (!ctx)
        co_return std::nullopt;
    texts.fingerprint = co_await ctx->bind().mainGetFingerprint();
    co_return texts;
}

// The label is a translation key, and its untranslated form also gives the object name, so the
// link has the same name in each language.
QLabel *link(WindowContext &context, const QString &label, const QString &url)
{
    auto *text = new QLabel;
    // The three values go into one arg() call, which fills the markers in a single pass. With
    // chained calls, a "%2F" inside the URL would be taken for the marker %2 and replaced by the
    // label. URL and label are escaped because they become part of the markup.
    setOwnRichText(text, QStringLiteral("<a href=\"%1\" style=\"color:%3\">%2</a>")
                             .arg(escapedText(url), escapedText(translate(context, label)),
                                  themeOf(context.rootWidget()).link.name()));
    text->setObjectName(QStringLiteral("link:") + label);
    setTextTone(text, TextTone::link);
    text->setCursor(Qt::PointingHandCursor);
    QPointer<WindowContext> ctx(&context);
    // The click can come after the window's context is gone, so the lambda holds a guarded pointer
    // and not the reference.
    QObject::connect(text, &QLabel::linkActivated, text, [ctx](const QString &href) {
        if (ctx)
            urlOpener(*ctx).open(QUrl(href));
    });
    return text;
}

} // namespace

AboutSection::AboutSection(WindowContext &context, QWidget *parent)
    : SettingSection(context, parent)
{
    setObjectName(QStringLiteral("aboutSection"));
    buildNow();
}

void AboutSection::build(QVBoxLayout *column)
{
    WindowContext &c = m_context;
    QPointer<WindowContext> ctx(&c);
    // The view is in the column at once, and the card is made when the texts arrive. By then the
    // context may have gone, so the builder tests it first and returns no widget in that case.
    FutureView *view = futureBuilder<AboutTexts>(
        aboutTexts(ctx), [ctx](const AboutTexts &texts) -> QWidget * {
            if (!ctx)
                return nullptr;
            WindowContext &c = *ctx;
            // The label serves as translation key and as part of the object name, which therefore
            // does not change with the language. It is read as Latin-1, so it must not hold other
            // characters.
            auto line = [&c](const char *label, const QString &value) {
                auto *l = selectable(composeText(
                    c, {translate(c, QLatin1String(label)), QStringLiteral(": "), value}));
                l->setObjectName(QStringLiteral("about:") + QLatin1String(label));
                return padded(l);
            };
            QList<QWidget *> rows;
            auto *space = new QWidget;
            space->setFixedHeight(8);
            rows << space << line("Version", texts.version) << line("Build Date", texts.buildDate)
                 << line("Fingerprint", texts.fingerprint)
                 << padded(link(c, QStringLiteral("Privacy Statement"), kVendorPrivacyPage))
                 << padded(link(c, QStringLiteral("Website"), kVendorSite));
            auto *box = new QFrame;
            // The style rules below select by this name. If only one of the two is changed, the
            // box loses its blue background and its labels their white text.
            box->setObjectName(QStringLiteral("licenseBox"));
            // The banner's blue deepened so that its white text reads at 4.5:1.
            box->setStyleSheet(QStringLiteral("#licenseBox { background: %1; }"
                                              "#licenseBox QLabel { color: white; }")
                                   .arg(ensureContrast(QColor(0x2C, 0x8C, 0xFF), Qt::white, 4.6)
                                            .name()));
            auto *inner = new QVBoxLayout(box);
            inner->setContentsMargins(8, 24, 8, 24);
            // The ISO form begins with the year, so the first four characters of
            // "yyyy-MM-ddTHH:mm:ss" are "yyyy".
            const QString year = QDateTime::currentDateTime().toString(Qt::ISODate).left(4);
            // Both values are filled in by one arg() call, so a percent sign followed by a digit
            // in the licence text stays as it is.
            auto *notice = new QLabel(QStringLiteral("Copyright © %1 Kalvenor Ltd.\n%2")
                                          .arg(year, texts.license));
            notice->setObjectName(QStringLiteral("licenseText"));
            notice->setWordWrap(true);
            notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
            inner->addWidget(notice);
            auto *slogan = new QLabel(translate(c, QStringLiteral("Slogan_tip")));
            slogan->setWordWrap(true);
            QFont font = slogan->font();
            font.setWeight(QFont::ExtraBold);
            slogan->setFont(font);
            inner->addWidget(slogan);
            rows << padded(box);
            auto *card = new Card(c, QStringLiteral("About Kalvenor"), rows);
            card->setObjectName(QStringLiteral("card:about"));
            return card;
        });
    // The view goes straight into the column and not through addCard(), so the gap above it is set
    // here.
    view->layout()->setContentsMargins(0, 15, 0, 0);
    column->addWidget(view);
}

// --- PrinterSection ---

PrinterSection::PrinterSection(WindowContext &context, QWidget *parent)
    : SettingSection(context, parent), m_installFailure(std::make_shared<QProperty<QString>>())
{
    // The failure text lives in a shared property and not in a row. It therefore survives a
    // rebuild, and the event handler and the button's lambda, which hold their own copies of the
    // pointer, can still write to it when the rows they were made with are gone.
    setObjectName(QStringLiteral("printerSection"));
    buildNow();
}

void PrinterSection::build(QVBoxLayout *column)
{
    addCard(column, outgoing());
    addCard(column, incoming());
}

// Shows one of four states, and the first that applies wins: the system is not supported, the app
// is not installed, the printer is missing, or all is ready. A system without support thus gets
// that message even if the app is not installed either. Only the third state offers a button.
QWidget *PrinterSection::outgoing()
{
    WindowContext &c = m_context;
    const QString name = appName(c);
    // The core answers these questions as text. Only the exact word "true" counts as yes, so an
    // empty or unknown answer is a no.
    const bool supported =
        c.bind().mainGetCommonSync(QStringLiteral("is-support-printer-driver")) == u"true";
    const bool installed = c.bind().mainIsInstalled();
    const bool printerInstalled =
        c.bind().mainGetCommonSync(QStringLiteral("is-printer-installed")) == u"true";
    QWidget *content;
    if (!supported)
        content = selectable(translate(c, QStringLiteral("printer-os-requirement-tip")));
    else if (!installed)
        content = selectable(translate(
            c, QStringLiteral("printer-requires-installed-{") + name + QStringLiteral("}-client-tip")));
    else if (!printerInstalled)
        content = tipPrinterNotInstalled();
    else
        content = selectable(
            translate(c, QStringLiteral("printer-{") + name + QStringLiteral("}-ready-tip")));
    content->setObjectName(QStringLiteral("outgoingContent"));
    auto *card = new Card(c, QStringLiteral("Outgoing Print Jobs"), {padded(content)});
    card->setObjectName(QStringLiteral("card:outgoing"));
    return card;
}

// The button, the event handler and the label meet in the shared failure property: the button
// clears it and starts the installation, the handler receives the core's result and sets it, and
// the label shows it.
QWidget *PrinterSection::tipPrinterNotInstalled()
{
    WindowContext &c = m_context;
    const QString name = appName(c);
    QPointer<PrinterSection> self(this);
    std::shared_ptr<QProperty<QString>> failure = m_installFailure;
    // Runs again with the same two names each time this tip is built. The event may arrive after
    // the section was closed, so the handler tests the section before anything else.
    c.platformFfi().registerEventHandler(
        QStringLiteral("install-printer-res"), QStringLiteral("install-printer-res"),
        [self, failure](QJsonObject event) -> QCoro::Task<> {
            if (!self)
                co_return;
            if (event.value(QStringLiteral("success")).toBool()) {
                *failure = QString();
                // The rebuild asks the core again whether the printer is installed, so the card
                // moves on to the ready text only when the core confirms it.
                self->rebuild();
            } else {
                *failure = event.value(QStringLiteral("msg")).toString();
            }
        },
        true);
    auto *holder = new QWidget;
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    auto *tip = new QLabel;
    tip->setObjectName(QStringLiteral("printerTip"));
    tip->setWordWrap(true);
    setTextRole(tip, TextRole::body);
    const QString notInstalled =
        translate(c, QStringLiteral("printer-{") + name + QStringLiteral("}-not-installed-tip"));
    QPointer<QLabel> tipGuard(tip);
    // An empty failure shows the plain not-installed text; any other text replaces it in the error
    // tone.
    auto show = [tipGuard, failure, notInstalled] {
        if (!tipGuard)
            return;
        const QString failed = failure->value();
        tipGuard->setText(failed.isEmpty() ? notInstalled : failed);
        setTextTone(tipGuard, failed.isEmpty() ? TextTone::normal : TextTone::error);
    };
    // A notifier reports later changes only, so the first text is set by hand. This also brings
    // back an error that was kept across a rebuild.
    show();
    // The returned handle has to be kept: once it is destroyed, the label stops following the
    // property.
    keep(failure->addNotifier(show));
    column->addWidget(tip);
    QPointer<WindowContext> ctx(&c);
    // Each press first empties the failure, so the label goes back to the plain tip while the
    // installation runs. The outcome arrives through the event registered above; the task started
    // here only reports a request that failed.
    auto *button = new Button(
        c, QStringLiteral("Install {") + name + QStringLiteral("} Printer"),
        [ctx, failure] {
            if (!ctx)
                return;
            *failure = QString();
            startTask(ctx->bind().mainSetCommon(QStringLiteral("install-printer"), QString()),
                      QStringLiteral("Failed to install the printer: "));
        });
    button->setObjectName(QStringLiteral("installPrinter"));
    column->addWidget(button, 0, Qt::AlignLeft);
    return holder;
}

// The options are read once per build. A change is stored first, and the rebuild then reads
// everything again, which moves the radio mark and enables or greys the rows that depend on it.
QWidget *PrinterSection::incoming()
{
    WindowContext &c = m_context;
    const PrinterOptions options = PrinterOptions::load(c);
    QPointer<WindowContext> ctx(&c);
    QPointer<PrinterSection> self(this);
    auto store = [ctx, self](const QString &key, const QString &value) {
        if (!ctx)
            return;
        // This coroutine lambda captures nothing and takes its data as parameters. Parameters are
        // copied into the coroutine's frame, while captures live in the lambda object, a temporary
        // that is gone at the end of this statement, before the write has finished.
        startTask(
            [](QPointer<WindowContext> ctx, QPointer<PrinterSection> self, QString key,
               QString value) -> QCoro::Task<> {
                co_await ctx->bind().mainSetLocalOption(key, value);
                // The section may have been closed during the write; the value is stored all the
                // same. A write that throws never gets here, so the rows stay as they are.
                if (self)
                    self->rebuild();
            }(ctx, self, key, value),
            QStringLiteral("Failed to store the printer option: "));
    };
    QList<QWidget *> rows;
    // Each pair is the value that is stored and the key of its label; the rows appear in this
    // order.
    static const char *const actions[][2] = {{"dismiss", "Dismiss"},
                                             {"", "use-the-default-printer-tip"},
                                             {"selected", "use-the-selected-printer-tip"}};
    for (const auto &action : actions) {
        // (the row translates its label)
        auto *radio =
            new Radio(c, QLatin1String(action[0]), options.action, QLatin1String(action[1]),
                      [store](const QString &value) { store(kPrinterJobActionKey, value); });
        radio->setObjectName(QStringLiteral("printerAction:") + QLatin1String(action[0]));
        rows << radio;
    }
    // Without printers there is no list to choose from, so the box is left out while the three
    // radios stay.
    if (!options.printerNames.isEmpty()) {
        ComboBox::Fields fields;
        // A printer's name is both the stored key and the shown text. If the stored name is not in
        // the list, the box shows its first entry without storing it.
        fields.keys = options.printerNames;
        fields.values = options.printerNames;
        fields.initialKey = options.printerName;
        // The list matters only for the "selected" action. Picking that radio rebuilds the
        // section, and this line then enables the box.
        fields.enabled = options.action == u"selected";
        fields.onChanged = [store](const QString &key) { store(kPrinterSelectedNameKey, key); };
        auto *combo = new ComboBox(c, std::move(fields));
        combo->setObjectName(QStringLiteral("printerCombo"));
        rows << insetRow(combo, 48);
    }
    OptionCheckBox::Options autoPrint;
    // Kept in the local options, like the two values above, and greyed while incoming jobs are
    // dismissed.
    autoPrint.isServer = false;
    autoPrint.enabled = options.action != u"dismiss";
    auto *row = new OptionCheckBox(c, QStringLiteral("auto-print-tip"), kPrinterAutoPrintKey,
                                   std::move(autoPrint));
    row->setObjectName(QStringLiteral("autoPrintRow"));
    rows << row;
    auto *card = new Card(c, QStringLiteral("Incoming Print Jobs"), rows);
    card->setObjectName(QStringLiteral("card:incoming"));
    return card;
}

} // namespace kv
