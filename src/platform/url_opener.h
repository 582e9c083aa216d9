// Opening a link or a local folder in the system's own program, and choosing a folder with
// the system's folder dialog. Each is an interface kept in the window's registry, so tests
// put a recording fake in place of the real one (an offscreen test cannot drive a native
// dialog or see a browser open).
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QWidget;

namespace kv {

class WindowScope;

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands the link to the system; false when nothing could open it.
    virtual bool open(const QUrl &url) = 0;
};

// The window's opener: the system's unless a test set another.
UrlOpener &urlOpener(WindowScope &context);
void setUrlOpener(WindowScope &context, std::shared_ptr<UrlOpener> opener);

// Keeps every link it is given and opens none.
class RecordingUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Lets the user choose a folder, starting in initialDirectory when it is not empty; none
    // when the user cancels. parent: the view the dialog belongs to (may be null).
    virtual QCoro::Task<std::optional<QString>> getDirectoryPath(QString initialDirectory,
                                                                 QWidget *parent) = 0;
};

FolderPicker &folderPicker(WindowScope &context);
void setFolderPicker(WindowScope &context, std::shared_ptr<FolderPicker> picker);

// Keeps the starting folder of every request and answers `answer` at once.
class RecordingFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> getDirectoryPath(QString initialDirectory,
                                                         QWidget *parent) override;
    QList<QString> requests;
    std::optional<QString> answer;
};

} // namespace kv
