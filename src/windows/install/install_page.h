// The root views of the window kinds whose pages are not built yet: each shows its title.
#pragma once

#include <QJsonObject>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace kv {

class DesktopTab;
class WindowContext;

// A page that shows only its (translated) title.
class TitledPage : public QWidget {
    Q_OBJECT
public:
    TitledPage(WindowContext &context, const QString &title, QWidget *parent = nullptr);
};

// The choices of an install as the core gives them (a JSON object text): each is on unless
// its member is the text "0". A text that is no JSON object leaves all three on.
struct InstallChoices {
    bool startMenu = true;
    bool desktopIcon = true;
    bool printer = true;
    static InstallChoices fromJson(const QString &text);
    // The options text of the install call: " startmenu", " desktopicon", " printer" for
    // the choices that are on, in this order.
    QString optionsText() const;
};

class DesktopTabController;

// The install process's page: the install folder, the three choices, the licence
// agreement, and Install, Cancel, Run without install.
class InstallPage : public QWidget {
    Q_OBJECT
public:
    InstallPage(WindowContext &context, QWidget *parent = nullptr);
    ~InstallPage() override;

    const InstallChoices &choices() const { return m_choices; }
    QString path() const;
    // Whether the form takes input (false while an install runs).
    bool idle() const { return m_enabled; }

private:
    QWidget *body();
    QWidget *option(bool InstallChoices::*flag, const QString &label, const QString &name);
    void setIdle(bool idle);
    void selectInstallPath();
    void install();
    void onWindowClose();

    WindowContext &m_context;
    DesktopTabController *m_tabs;
    InstallChoices m_choices;
    bool m_enabled = true;
    QLineEdit *m_path = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_error = nullptr;
    QList<QWidget *> m_controls;
    QList<QCheckBox *> m_boxes;
};

} // namespace kv
