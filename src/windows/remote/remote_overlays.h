// What a session page stacks over the remote image: the blockable overlay into which the
// session's dialogs and chat window are drawn (it can keep the pointer off the image while the
// chat window has the focus), and the quality monitor.
#pragma once

#include "views/dialogs/overlay_dialog_manager.h"

#include <QLabel>
#include <QPointer>
#include <QProperty>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

class DraggableKeyPosition;
class FFI;
class QualityMonitorModel;
class WindowContext;

// The overlay state of one session page: dialogs go into the page (the overlay widget); while
// middle blocked, a transparent layer over the page takes every pointer event, and a press
// on it runs onMiddleBlocked (which clears the flag).
class BlockableOverlayState : public OverlayKeyState {
public:
    explicit BlockableOverlayState(QWidget *overlay) : OverlayKeyState(overlay) {}

    QProperty<bool> middleBlocked{false};
    std::function<void()> onMiddleBlocked;

    // Makes this the overlay of the session's dialogs and chat window; a press on the blocking
    // layer then unblocks.
    static void applyFfi(const std::shared_ptr<BlockableOverlayState> &state, FFI &ffi);
    void setMiddleBlocked(bool blocked)
    {
        if (middleBlocked.value() != blocked)
            middleBlocked = blocked;
    }
};

// The blocking layer of a page's overlay: covers its parent, takes the pointer only while
// the state it follows is middle blocked, and is otherwise hidden. The page keeps it below
// the chat window and the dialogs.
class BlockableOverlayLayer : public QWidget {
    Q_OBJECT

public:
    explicit BlockableOverlayLayer(QWidget *parent);
    void follow(std::shared_ptr<BlockableOverlayState> state);
    const std::shared_ptr<BlockableOverlayState> &state() const { return m_state; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void sync();

    std::shared_ptr<BlockableOverlayState> m_state;
    QPropertyNotifier m_notifier;
};

// The quality figures of a session: six rows of a label and its value over a translucent
// dark box at most 200 wide; nothing while the model's show flag is off.
class QualityMonitor : public QWidget {
    Q_OBJECT

public:
    explicit QualityMonitor(QualityMonitorModel &model, QWidget *parent = nullptr);

    // The rows' texts as shown ("Speed", value), in order.
    QList<std::pair<QString, QString>> rows() const;
    QSize sizeHint() const override;

    static constexpr int kMaxWidth = 200;
    static constexpr int kPadding = 8;
    static constexpr int kRowHeight = 18;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<QualityMonitorModel> m_model;
};

// A frame the user drags about inside its parent: a drag moves it by the pointer's movement,
// held inside the parent (the left and top edges win when the parent is smaller), and the
// place is kept in a DraggableKeyPosition, stored 500 ms after the last move.
class Draggable : public QWidget {
    Q_OBJECT

public:
    Draggable(DraggableKeyPosition &position, QSizeF size, QWidget *parent);

    // Moves the frame by a drag's movement (dx, dy) in its parent.
    void dragBy(QPointF delta);
    // Places the frame at its stored position.
    void place();
    std::function<void(QPointF position)> onMoved;

protected:
    // Children that start a drag (the title bar, the whole bar) call these.
    friend class DragHandle;
    QPointer<DraggableKeyPosition> m_position;
    QSizeF m_size;
};

// The part of a Draggable that moves it while dragged.
class DragHandle : public QWidget {
    Q_OBJECT

public:
    DragHandle(Draggable &frame, QWidget *parent);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QPointer<Draggable> m_frame;
    std::optional<QPointF> m_last;
};

// The chat window over a session page: 250 by 350, a 1-pixel border in 0xFFCCCCCC, a title
// bar of 38 with the chat icon, "Chat" and a close button, and the chat page as its body.
// Its title is drawn at full strength while it has the chat's focus, at 40 % otherwise.
class DraggableChatWindow : public Draggable {
    Q_OBJECT

public:
    static constexpr int kWidth = 250;
    static constexpr int kHeight = 350;

    // initial: where it opens when no place was stored; body: the chat page (taken).
    DraggableChatWindow(WindowContext &context, QPointF initial, QWidget *body,
                        std::function<void()> onClose, QWidget *parent);

    QProperty<bool> focused{true};
    QWidget *body() const { return m_body; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void refreshTitle();

    QWidget *m_body;
    QLabel *m_title = nullptr;
    QPropertyNotifier m_focusNotifier;
};

// The navigation bar of an Android peer's page: back, home, recent apps and hide, on a
// translucent blue card of 200 by 45 at the scale s, dragged as a whole.
class DraggableMobileActions : public Draggable {
    Q_OBJECT

public:
    DraggableMobileActions(DraggableKeyPosition &position, double scale,
                           std::function<void()> onBack, std::function<void()> onHome,
                           std::function<void()> onRecent, std::function<void()> onHide,
                           QWidget *parent);
    double scale() const { return m_scale; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_scale;
};

// The navigation bar's scale for a canvas scale: twice it, at least 0.85.
double mobileActionsScale(double canvasScale);

} // namespace kv
