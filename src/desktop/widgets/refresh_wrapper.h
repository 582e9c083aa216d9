// RefreshWrapper: the root view of every window. It builds the window's content with a
// builder and can rebuild all of it on request (after a language change, for example).
#pragma once

#include <QWidget>

#include <functional>

namespace kv {

class WindowContext;

class RefreshWrapper : public QWidget {
    Q_OBJECT

public:
    using Builder = std::function<QWidget *(QWidget *parent)>;

    RefreshWrapper(WindowContext &context, Builder builder, QWidget *parent = nullptr);
    ~RefreshWrapper() override;

    QWidget *content() const { return m_content; }
    // The window's wrapper; without one it logs that and answers null.
    static RefreshWrapper *of(WindowContext &context);
    // Builds the content anew and tells the host the window theme.
    void rebuild();

private:
    WindowContext &m_context;
    Builder m_builder;
    QWidget *m_content = nullptr;
};

// Rebuilds this window and sends "rebuild" to every session window.
void reloadAllWindows(WindowContext &context);

} // namespace kv
