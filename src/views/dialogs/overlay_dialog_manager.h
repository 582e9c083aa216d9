// OverlayDialogManager: shows the dialogs of one FFI over its window's content, remembers
// them under text tags, hands callers a result to await, and closes one dialog by its tag
// or all of them at once. A dialog is a child of the overlay widget, drawn over it on a
// dimming layer: nothing ever blocks the GUI thread that serves every window.
#pragma once

#include "models/window/window_dialogs.h"

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class MyTheme;
class WindowContext;

// Where dialogs go: the overlay widget a page placed in its view. When that widget is gone
// (or none was given), the window's root widget serves.
class OverlayKeyState {
public:
    explicit OverlayKeyState(QWidget *overlay = nullptr) : m_overlay(overlay) {}
    virtual ~OverlayKeyState() = default;
    QWidget *overlay() const { return m_overlay; }

private:
    QPointer<QWidget> m_overlay;
};

// What a dialog's builder receives: setState marks the dialog rebuilt after its state
// changed, close closes this dialog with an optional result, context is the overlay.
struct DialogScope {
    std::function<void()> setState;
    std::function<void(const QVariant &result)> close;
    QWidget *context = nullptr;
};
using DialogBuilder = std::function<QWidget *(const DialogScope &scope)>;

// The shared end of one shown dialog: its result, and the coroutine waiting for it.
struct DialogCompleter {
    bool done = false;
    QVariant result;
    std::coroutine_handle<> waiter;
    void complete(const QVariant &value);
};

// The dimming layer of one dialog, covering its overlay.
class OverlayEntry : public QWidget {
    Q_OBJECT

public:
    OverlayEntry(QWidget *overlay, MyTheme &theme);
    void setDialog(QWidget *dialog);
    QWidget *dialog() const { return m_dialog; }
    // Black, lighter over a light theme than over a dark one.
    QColor dimColor() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void applyTheme();

    MyTheme &m_theme;
    QPointer<QWidget> m_dialog;
};

class OverlayDialogManager : public QObject, public WindowDialogs {
    Q_OBJECT

public:
    using UrlOpener = std::function<void(const QUrl &url)>;

    explicit OverlayDialogManager(WindowContext &context, QObject *parent = nullptr);
    ~OverlayDialogManager() override;

    WindowContext &context() const { return m_context; }

    // Shows the dialog that builder returns, under tag (automatic when none: "0", "1", ...).
    // The task completes with the dialog's result (null when dismissed) after the dialog
    // left the overlay; it fails when there is no overlay to show it in.
    QCoro::Task<QVariant> show(DialogBuilder builder, std::optional<QString> tag = std::nullopt);
    void dismissAll() override;
    void dismissByTag(const QString &tag) override;
    bool existing(const QString &tag) const;
    // Tags of the shown dialogs, in the order they were put in.
    QStringList tags() const;

    // A loading dialog with a Cancel button; cancelling dismisses every dialog of this
    // manager, then runs onCancel. Answers its tag.
    QString showLoading(const QString &text, std::function<void()> onCancel = {}) override;

    void setOverlayState(std::shared_ptr<OverlayKeyState> state);
    // The overlay dialogs go to now, or null.
    QWidget *overlay() const;

    // The platform's back request: stopped (true) while a dialog is shown; it never
    // closes a dialog.
    bool onBackRequest() const { return !m_backInterceptors.empty(); }
    const QStringList &backRequestInterceptors() const { return m_backInterceptors; }

    // The remote pages' floating action bar.
    QProperty<bool> mobileActionsOverlayVisible{true};
    void loadMobileActionsOverlayVisible();
    void setMobileActionsOverlayVisible(bool visible, bool store = true);
    void hideMobileActionsOverlay(bool store = true);

    // How links in this manager's dialogs open: the desktop's browser unless replaced.
    void setUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }
    void openUrl(const QUrl &url) const;

private:
    struct Dialog {
        QPointer<OverlayEntry> entry;
        std::shared_ptr<DialogCompleter> completer;
        void complete(const QVariant &result);
    };

    std::shared_ptr<DialogCompleter> showDialog(DialogBuilder builder, std::optional<QString> tag);
    void removeInterceptor(const QString &tag);

    WindowContext &m_context;
    // Insertion order is kept by m_order.
    std::map<QString, std::shared_ptr<Dialog>> m_dialogs;
    QStringList m_order;
    std::shared_ptr<OverlayKeyState> m_overlayState;
    qint64 m_tagCounter = 0;
    QStringList m_backInterceptors;
    UrlOpener m_urlOpener;
};

} // namespace kv
