// DesktopSettingPage: the view of the main window's "Settings" tab: the list of setting
// sections on the left, the selected section's page on the right. Which sections exist is
// decided once per window from the core's build flags. Other views open the page at a
// section with switch2page. While a remote user works this computer's mouse, the page may
// refuse local input (when the access mode allows remote users to lock settings).
#pragma once

#include "models/window/option_helpers.h"
#include "windows/main/settings/setting_rows.h"

#include <QList>
#include <QPointer>
#include <QProperty>
#include <QScrollArea>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace kv {

class WindowContext;

// The sections of the settings page; general is where it opens by default.
enum class SettingsTabKey { general, safety, network, display, plugin, account, printer, about };
QString settingsTabKeyName(SettingsTabKey key);

// The page controller of the section pages: which page shows, and jumps to another.
class SettingPageController : public QObject {
    Q_OBJECT
public:
    explicit SettingPageController(int initialPage, QObject *parent = nullptr)
        : QObject(parent), m_page(initialPage)
    {}
    int page() const { return m_page; }
    void jumpToPage(int page);

signals:
    void pageChanged(int page);

private:
    int m_page;
};

// Whether the locked sections of one settings page are locked still: each starts locked on
// an installed system and stays unlocked for the page's life once unlocked.
struct SectionLocks {
    std::optional<bool> safety;
    std::optional<bool> network;
};

// The registry entries of a living settings page.
inline constexpr const char *kSettingPageControllerTag = "settingPageController";
inline constexpr const char *kSettingPageTabKeyTag = "settingPageTabKey";
using SettingPageControllerRef = QPointer<SettingPageController>;
using SelectedSettingsTab = QProperty<SettingsTabKey>;

class DesktopSettingPage : public QWidget {
    Q_OBJECT
public:
    DesktopSettingPage(WindowContext &context, SettingsTabKey initialPage,
                       QWidget *parent = nullptr);
    ~DesktopSettingPage() override;

    // The sections this window shows, in order (decided on first use, then kept).
    static const QList<SettingsTabKey> &tabKeys(WindowContext &context);
    // The sections the build flags call for, asked anew.
    static QList<SettingsTabKey> computeTabKeys(WindowContext &context);
    // Opens the main window's settings tab at a section, or selects it when it is open; a
    // failure is logged and changes nothing.
    static void onAddSetting(WindowContext &context,
                             SettingsTabKey initialPage = SettingsTabKey::general);
    // Opens the settings tab at a section, or moves the open one to it; a section that is
    // not shown changes nothing.
    static void switch2page(WindowContext &context, SettingsTabKey key);

    SettingsTabKey selectedTab() const { return m_selected->value(); }
    SettingPageController &controller() const { return *m_controller; }
    // The page shown now (null before it is built).
    QWidget *currentSection() const;
    // Whether the whole page refuses input now (the outer block).
    bool outerBlocked() const { return m_outerBlocked.value(); }

    // Milliseconds the last shown section took to build.
    qint64 lastBuildMs() const { return m_lastBuildMs; }

private:
    // Shows the section at index; false (logged) when it could not be built.
    bool showPage(int index);
    void select(SettingsTabKey key);
    QWidget *buildSectionList();
    void updateOuterBlock();

    WindowContext &m_context;
    QList<SettingsTabKey> m_keys;
    SettingPageController *m_controller;
    std::shared_ptr<SettingPageControllerRef> m_controllerRef;
    std::shared_ptr<SelectedSettingsTab> m_selected;
    RemoteBlockFlag *m_inputBlocked;
    QProperty<bool> m_blockAllowed{false};
    QProperty<bool> m_outerBlocked{false};
    QPropertyNotifier m_blockAllowedNotifier, m_videoNotifier;
    QTimer *m_blockCheckTimer = nullptr;
    QStackedWidget *m_stack = nullptr;
    QList<QWidget *> m_holders;
    std::shared_ptr<SectionLocks> m_locks = std::make_shared<SectionLocks>();
    QList<QPointer<QWidget>> m_pages;
    QWidget *m_blockView = nullptr;
    QPropertyNotifier m_selectedNotifier;
    qint64 m_lastBuildMs = 0;
};

// The General section: service, theme, language, hardware codec, audio input, recording,
// the Wayland screen selection and other switches.
class GeneralSection : public SettingSection {
    Q_OBJECT
public:
    explicit GeneralSection(WindowContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *serviceCard();
    QWidget *themeCard();
    QWidget *languageCard();
    QWidget *hwcodecCard();
    QWidget *audioInputCard();
    QWidget *recordCard();
    QWidget *waylandCard();
    QWidget *otherCard();

    std::shared_ptr<QProperty<bool>> m_serviceStopped;
    QProperty<bool> m_serviceButtonEnabled{true};
};

// The Display section: the defaults of new outgoing sessions.
class DisplaySection : public SettingSection {
    Q_OBJECT
public:
    explicit DisplaySection(WindowContext &context, QWidget *parent = nullptr);

    // The row of the "Default trackpad speed" card that holds the speed control.
    static constexpr const char *kTrackpadSpeedPlace = "trackpadSpeedPlace";

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *radioCard(const QString &title, const QString &key,
                       const QList<QPair<QString, QString>> &choices, QWidget *below = nullptr);
    QWidget *codecCard();
    QWidget *trackpadSpeedCard();
    QWidget *privacyModeCard();
    QWidget *otherDefaultsCard();
};

// The languages of the core's list (a JSON list of [code, name]) in order; a code listed
// again replaces its name and keeps its place. Throws on a text that is not a JSON list.
QList<QPair<QString, QString>> parseLanguages(const QString &text);

// The codecs the Display section offers for hardware decodings as the core reports them
// (a JSON object; anything else is logged and offers the four software codecs).
QStringList codecChoices(const QString &hwdecodings);
// The default trackpad speed stored as text: 100 when unset or not a whole number.
int storedTrackpadSpeed(const QString &text);
// The privacy-mode implementations offered, as (key, name); none for a text that is not a
// JSON list (logged).
std::optional<QList<QPair<QString, QString>>> privacyModeImpls(const QString &text);
// The text a switch for new sessions stores when turned off: "N" for the file copy and
// paste switch, else "N" in a custom client and "" otherwise.
QString otherDefaultOffValue(WindowContext &context, const QString &key);

// Adds a card (or nothing) to a section's column with 15 pixels above it; a card that
// waits for a later value takes its gap only once it shows.
void addCard(QVBoxLayout *column, QWidget *card);

// The Security section: permissions, passwords and approval, two-factor sign-in, the ID
// change and the network-facing security options. Locked on an installed system.
class SecuritySection : public SettingSection {
    Q_OBJECT
public:
    SecuritySection(WindowContext &context, std::shared_ptr<SectionLocks> locks,
                    QWidget *parent = nullptr);
    bool locked() const { return *m_locks->safety; }

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *permissions();
    QWidget *password();
    QWidget *tfa();
    QWidget *changeId();
    QWidget *more();
    QWidget *inputRow(const QString &label, const QString &key, const QString &hint);

    std::shared_ptr<SectionLocks> m_locks;
};

// The Network section: server settings, the proxy and the WebSocket switch. Locked on an
// installed system.
class NetworkSection : public SettingSection {
    Q_OBJECT
public:
    NetworkSection(WindowContext &context, std::shared_ptr<SectionLocks> locks,
                   QWidget *parent = nullptr);
    bool locked() const { return *m_locks->network; }

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *network();
    std::shared_ptr<SectionLocks> m_locks;
};

// The proxy dialog: the proxy address (tested by the core), user name and password.
void changeSocks5Proxy(WindowContext &context);

// The text the port and timeout fields accept: a number from 0 to 65535 without leading
// zeros, or the empty text.
bool portTextAccepted(const QString &text);

// The Account section: sign in or out.
class AccountSection : public SettingSection {
    Q_OBJECT
public:
    explicit AccountSection(WindowContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QPropertyNotifier m_userNotifier;
};

// The About section: version, build date, fingerprint, links and the licence.
class AboutSection : public SettingSection {
    Q_OBJECT
public:
    explicit AboutSection(WindowContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;
};

// The Printer section: the product's printer (outgoing jobs) and what incoming jobs do.
class PrinterSection : public SettingSection {
    Q_OBJECT
public:
    explicit PrinterSection(WindowContext &context, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    QWidget *outgoing();
    QWidget *incoming();
    QWidget *tipPrinterNotInstalled();
    // The failure of the last printer install, shown in red.
    std::shared_ptr<QProperty<QString>> m_installFailure;
};

// The place of a section whose page comes later: its title only.
class LaterSection : public SettingSection {
    Q_OBJECT
public:
    LaterSection(WindowContext &context, SettingsTabKey key, QWidget *parent = nullptr);

protected:
    void build(QVBoxLayout *column) override;

private:
    SettingsTabKey m_key;
};

} // namespace kv
