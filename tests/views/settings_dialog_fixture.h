// A main window against the stand-in core linked from its objects, for the settings dialogs'
// tests: its own stand-in home and scenario, the window's root view shown offscreen, and a
// few ways to reach the dialog on screen.
#pragma once

#include "app/app.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "scenario.h"
#include "standin_fixture.h"
#include "state.h"
#include "test_platform.h"
#include "views/dialogs/dialog.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

namespace testing {

class SettingsDialogWindow {
public:
    // scenario: the stand-in's scenario file content.
    explicit SettingsDialogWindow(const QByteArray &scenario = "{}")
    {
        // The scenario file is written and closed here before the stand-in reads it.
        const QString path = m_home.filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(scenario);
        file.close();
        standin::State::reloadForTest(); // the state of this window's home, not the last one's
        qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(m_home.path()));
        qputenv("KALVENOR_STANDIN_SCENARIO", QFile::encodeName(path));
        standin::reloadScenario();
        standin::setClock([this] { return nowMs.load(); });

        context = kv::makeWindowContext();
        context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
        context->currentDesktopType = kv::DesktopType::main;
        const kv::PlatformFFI::Platform platform = testPlatform();
        context->platformFfi().setPlatform(platform);
        QCoro::waitFor(kv::initEnv(*context, QStringLiteral("main")));
        root = std::make_unique<QWidget>();
        root->resize(900, 700);
        root->show();
        context->setRootWidget(root.get());
        context->theme().applyMode(kv::ThemeMode::light);
    }

    ~SettingsDialogWindow()
    {
        closeAll();
        root.reset();
        context.reset();
        settle();
        standin::setClock({});
    }

    // Closes every dialog, so that the next case starts with none.
    void closeAll()
    {
        manager().dismissAll();
        settle();
    }

    kv::OverlayDialogManager &manager() { return context->globalFfi().dialogManager(); }

    // The frontmost dialog frame shown, or null.
    kv::CustomAlertDialog *shown() const
    {
        kv::CustomAlertDialog *found = nullptr;
        for (auto *entry : root->findChildren<kv::OverlayEntry *>()) {
            if (!entry->isHidden())
                found = qobject_cast<kv::CustomAlertDialog *>(entry->dialog());
        }
        return found;
    }

    int shownCount() const
    {
        int count = 0;
        for (auto *entry : root->findChildren<kv::OverlayEntry *>())
            count += !entry->isHidden();
        return count;
    }

    template <typename T> T *find(const QString &name) const
    {
        kv::CustomAlertDialog *dialog = shown();
        return dialog ? dialog->findChild<T *>(name) : nullptr;
    }

    // Clicks a button of the frontmost dialog by its object name; false when there is none.
    bool click(const QString &name) const
    {
        auto *button = find<QPushButton>(name);
        if (!button || !button->isEnabled())
            return false;
        button->click();
        return true;
    }

    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The stand-in's clock (ms since the epoch), read by its worker thread.
    std::atomic<qint64> nowMs = 1'700'000'000'000;
    QTemporaryDir m_home;
    std::shared_ptr<kv::WindowContext> context;
    std::unique_ptr<QWidget> root;
};

} // namespace testing
