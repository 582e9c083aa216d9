// The root views of the window kinds whose pages are not built yet: each shows its title.
#pragma once

#include <QJsonObject>
#include <QWidget>

namespace kv {

class DesktopTab;
class WindowContext;

// A page that shows only its (translated) title.
class TitledPage : public QWidget {
    Q_OBJECT
public:
    TitledPage(WindowContext &context, const QString &title, QWidget *parent = nullptr);
};

// The connection manager's page: it makes the global FfiModel the receiver of unhandled
// global events, and shows the incoming clients' tabs (the incoming-session model's tab
// controller) with their pages.
class DesktopServerPage : public QWidget {
    Q_OBJECT
public:
    DesktopServerPage(WindowContext &context, QWidget *parent = nullptr);

    DesktopTab &tab() const { return *m_tab; }

private:
    DesktopTab *m_tab;
};

class InstallPage : public TitledPage {
    Q_OBJECT
public:
    InstallPage(WindowContext &context, QWidget *parent = nullptr);
};

} // namespace kv
