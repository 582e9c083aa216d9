// WindowScope: the part of a window's context that the helpers and platform services below
// the models need: the launch values, the window's id, its registry of shared objects, its
// top-level widget and its bridge to the core. WindowContext (window_context.h) derives from
// it and adds the window's models and services; code of these layers takes a WindowScope, so
// it runs and is tested without any model.
#pragma once

#include "consts.h"
#include "utils/shared_registry.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class KalvenorImpl;

namespace kv {

class WindowScope : public QObject {
    Q_OBJECT

public:
    explicit WindowScope(QObject *parent = nullptr);
    // Deletes the top-level widget, then the registry's objects.
    ~WindowScope() override;

    // Launch values, set once by the entry dispatch.
    QStringList kBootArgs;
    std::optional<DesktopType> currentDesktopType;
    std::optional<int> launchWindowId;
    std::optional<WindowType> launchWindowType;
    QJsonObject windowArgument;
    bool cmWindowPrepared = false;

    // This window's id in the multi-window facility: 0 for the main window.
    int windowId() const { return launchWindowId.value_or(kMainWindowId); }

    SharedRegistry &registry() { return m_registry; }

    // The window's bridge object; throws std::logic_error while the window has none (before
    // the core start-up built it, and always for a scope without a window above it).
    KalvenorImpl &bind();
    bool hasBind() const;

    // The window's top-level widget, once its root view was built.
    QWidget *rootWidget() const { return m_rootWidget; }
    void setRootWidget(QWidget *widget) { m_rootWidget = widget; }

protected:
    // The bridge object of the window, or null while there is none.
    virtual KalvenorImpl *bridge() const { return nullptr; }

private:
    SharedRegistry m_registry;
    QPointer<QWidget> m_rootWidget;
};

} // namespace kv
