// DesktopHomePage: the main window's home tab. The left pane shows what another user needs to
// reach this computer (the own ID, the one-time password) and the one card that says what to
// fix next; the right pane is the connection page. The page's state polls the core once a
// second for the own ID, a start-up error and the service switch, and keeps the
// service-stopped flag in the window's registry for the status line. It also installs the
// main window's answers to the session windows' calls and the listener that ends the run
// once no window is shown.
#pragma once

#include <QPointer>
#include <QProperty>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QTimer;
class QVBoxLayout;

namespace kv {

class AnimatedRotationWidget;
class RemoteBlockFlag;
class WindowContext;

// What the card area decides from.
struct HelpCardFacts {
    QString error;
    bool outgoingOnly = false;
    bool incomingOnly = false;
    bool hideHelpCards = false;
    bool canScreenRecording = true;
    bool processTrusted = true;
    bool canInputMonitoring = true;
    bool serviceStopped = false;
    bool installed = false;
    bool installedDaemon = true;
};

enum class HelpCardAction { none, screenRecording, accessibility, inputMonitoring, installDaemon };

struct HelpCard {
    enum class Kind { nothing, card, quit };
    Kind kind = Kind::nothing;
    QString title; // untranslated keys; the error text as the core gave it
    QString text;
    QString button;
    HelpCardAction action = HelpCardAction::none;
    bool helpLink = false;
};

// The one card of the card area: the first rule that holds. With "hide-help-cards" every
// card but the daemon's gives nothing.
HelpCard helpCardFor(const HelpCardFacts &facts);

// A card of the card area: title, text, button (running onAction) and help link.
QWidget *buildInstallCard(WindowContext &context, const HelpCard &card, bool incomingOnly,
                          std::function<void(HelpCardAction)> onAction, QWidget *parent);

// The address a help link may open: only an http or https address, else an empty URL.
QUrl helpLinkTarget(const QString &text);

// The build's flags the page lays itself out by.
struct HomeBuildFlags {
    bool incomingOnly = false;
    bool outgoingOnly = false;
    // The core's answers (both false without a core).
    static HomeBuildFlags fromCore(WindowContext &context);
};

class DesktopHomePage : public QWidget {
    Q_OBJECT

public:
    // flags: the core's unless given (the gallery shows each kind of build).
    explicit DesktopHomePage(WindowContext &context,
                             std::optional<HomeBuildFlags> flags = std::nullopt,
                             QWidget *parent = nullptr);
    ~DesktopHomePage() override;

    // One run of the periodic refresh.
    QCoro::Task<> refresh();
    const QString &lastError() const { return m_lastError; }
    // Recomputes the parts that depend on the core's state (the card area).
    void rebuild();
    HelpCard currentCard() const { return m_card; }

signals:
    void rebuilt();

private:
    QWidget *buildLeftPane();
    QWidget *buildTip(QWidget *parent);
    QWidget *buildIDBoard(QWidget *parent);
    QWidget *buildPasswordBoard(QWidget *parent);
    AnimatedRotationWidget *buildRefreshButton(QWidget *parent);
    void updateBoards();
    void rebuildCards();
    HelpCardFacts readFacts() const;
    void runCardAction(HelpCardAction action);
    void updateWindowSize();
    void scheduleWindowSize();

    WindowContext &m_context;
    bool m_incomingOnly = false;
    bool m_outgoingOnly = false;
    QString m_lastError;
    std::shared_ptr<QProperty<bool>> m_stopped;
    QPropertyNotifier m_stoppedNotifier;
    QPropertyNotifier m_updateUrlNotifier;
    bool m_watchScreenRecording = false;
    bool m_watchAccessibility = false;
    bool m_watchInputMonitoring = false;
    RemoteBlockFlag *m_block;
    QTimer *m_timer = nullptr;
    QWidget *m_leftContent = nullptr;
    QLineEdit *m_idField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    AnimatedRotationWidget *m_refreshButton = nullptr;
    QVBoxLayout *m_cardBox = nullptr;
    QPointer<QWidget> m_cardView;
    HelpCard m_card;
};

} // namespace kv
