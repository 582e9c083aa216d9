// The card of one incoming client in the connection-manager window: a header with who
// connects and for how long, the board of permission tiles, and the buttons of the client's
// state (waiting for approval, admitted, disconnected). Every press goes through the
// window's click guard, so a press that coincides with a click of the remote user is
// dropped.
#pragma once

#include <QColor>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QVBoxLayout;

namespace kv {

struct Client;
class SvgIcon;
class WindowContext;

// A button of the card: a 28 px box with rounded corners in its colour, an optional border,
// and a centred row of its icon and text. A tap runs the action, a press the tap-down
// action (given the press's position on the screen), both through the click guard.
class CmButton : public QWidget {
    Q_OBJECT

public:
    struct Look {
        Look(QColor color, QString text, std::optional<QColor> textColor = std::nullopt,
             std::optional<QColor> border = std::nullopt, QString icon = {}, QString tooltip = {})
            : color(color), text(std::move(text)), textColor(textColor), border(border),
              icon(std::move(icon)), tooltip(std::move(tooltip))
        {
        }
        QColor color;
        QString text;
        std::optional<QColor> textColor; // none: the window's text colour
        std::optional<QColor> border;
        QString icon; // an asset path, drawn 14 px in the text colour
        QString tooltip;
    };
    CmButton(WindowContext &context, int clientId, Look look, std::function<void()> onTap,
             std::function<void(QPoint globalPos)> onTapDown = {}, QWidget *parent = nullptr);

    const Look &look() const { return m_look; }
    // The fill as drawn: the given colour, darkened where white text would not read on it.
    QColor fill() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    WindowContext &m_context;
    int m_clientId;
    Look m_look;
    std::function<void()> m_onTap;
    std::function<void(QPoint)> m_onTapDown;
    bool m_pressed = false;
};

// One permission tile: a rounded square with a white picture, blue while on, grey while
// off; the label and state show in its tooltip at once.
class CmPermissionTile : public QWidget {
    Q_OBJECT

public:
    CmPermissionTile(const QString &label, const QString &icon, bool on, QWidget *parent = nullptr);
    const QString &label() const { return m_label; }
    bool isOn() const { return m_on; }
    QString tooltipText() const;

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QString m_label;
    QString m_icon;
    bool m_on;
};

// The card's header; its clock keeps counting while the tab is hidden.
class CmHeader : public QWidget {
    Q_OBJECT

public:
    CmHeader(WindowContext &context, std::shared_ptr<Client> client, QWidget *parent = nullptr);

    void setClient(std::shared_ptr<Client> client);
    void refresh();
    // One second of the clock: counted while the client is admitted and connected.
    void tick();
    int connectedSeconds() const { return m_connectedSeconds; }
    // The texts as shown, top to bottom (name, id, kind lines, status, elapsed time).
    QStringList shownTexts() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The clock starts when the header is first shown, then keeps going while it is hidden.
    void showEvent(QShowEvent *event) override;

private:
    WindowContext &m_context;
    std::shared_ptr<Client> m_client;
    int m_connectedSeconds = 0;
    QTimer m_clockTimer;
    QWidget *m_avatar;
    QLabel *m_name;
    QLabel *m_peerId;
    QLabel *m_kind;
    QLabel *m_portForward;
    QLabel *m_status;
    QLabel *m_elapsed;
    QWidget *m_sideButton;
    SvgIcon *m_sideIcon = nullptr;
};

class ConnectionCard : public QWidget {
    Q_OBJECT

public:
    ConnectionCard(WindowContext &context, std::shared_ptr<Client> client,
                   QWidget *parent = nullptr);

    const std::shared_ptr<Client> &client() const { return m_client; }
    // A reload of the client list brings a new record for the same connection: the card
    // (and its clock) stays and shows the new record.
    void setClient(std::shared_ptr<Client> client);
    CmHeader *header() const { return m_header; }
    // The permission tiles as shown; none without a board.
    QList<CmPermissionTile *> tiles() const;
    // The buttons as shown, top row first.
    QList<CmButton *> buttons() const;

    // The panel's actions.
    void handleAccept();
    void handleElevate();
    void handleDisconnect();
    void handleClose();
    // Switches a permission of the client (a tile's tap): the tile shows the new state at
    // once, then the client's state as the core reports it after the switch.
    QCoro::Task<> switchPermission(QString name);
    // The device menu of "Audio input" at a position on the screen.
    QCoro::Task<> showAudioInputMenu(QPoint globalPos);

protected:
    bool event(QEvent *event) override;

private:
    // Builds the board and the panel again; a failure is logged and the card stays as it
    // was.
    void rebuild();
    // Builds them (at the card's start), or throws what failed, leaving the card as it was.
    void buildParts();
    // Puts a freshly built part in the slot's place (at the given row when there is none),
    // unless it shows and does what the part in place does.
    void replacePart(QPointer<QWidget> &slot, QWidget *fresh, int at, int stretch);
    QWidget *buildBoard();
    QWidget *buildPanel();
    QWidget *buildUnauthorized();
    QWidget *buildAuthorized();
    QWidget *buildDisconnected();
    QWidget *buttonRow(QList<CmButton *> buttons);
    CmButton *button(CmButton::Look look, std::function<void()> action,
                     std::function<void(QPoint)> onTapDown = {});
    bool canElevate();
    bool elevationOffered();
    void minimizeWindow();

    WindowContext &m_context;
    std::shared_ptr<Client> m_client;
    QVBoxLayout *m_column;
    CmHeader *m_header;
    QPointer<QWidget> m_board;
    QPointer<QWidget> m_panel;
    bool m_announced = false;
    bool m_rebuildQueued = false;
    bool m_canElevateFailed = false;
};

// The page for a new client tab; the tab controller owns it.
ConnectionCard *buildConnectionCard(WindowContext &context, const std::shared_ptr<Client> &client);

} // namespace kv
