// What a session page stacks over the remote image: the blockable overlay into which the
// session's dialogs and chat window are drawn (it can keep the pointer off the image while the
// chat window has the focus), and the quality monitor.
#pragma once

#include "common/widgets/overlay_dialog_manager.h"

#include <QPointer>
#include <QProperty>
#include <QWidget>

#include <functional>
#include <memory>

namespace kv {

class FFI;
class QualityMonitorModel;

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
// the state it follows is middle blocked, and is otherwise hidden.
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

} // namespace kv
