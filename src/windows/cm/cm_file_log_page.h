// The connection manager's file log page: what the selected file-transfer client does with
// this computer's files, one card per entry, or a placeholder card while there is none.
#pragma once

#include <QStyledItemDelegate>
#include <QWidget>

class QListView;
class QStackedLayout;

namespace kv {

class CmFileLogListModel;
class CmFileModel;
struct CmFileLog;
class WindowContext;

// Draws one log entry as a card: the action's icon and caption on the left, then the path,
// the size, the speed or the state text, and a progress bar while the transfer runs.
class FileTransferLogDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    FileTransferLogDelegate(WindowContext &context, CmFileLogListModel &model,
                            QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The lines under the path, as shown (translated).
    QStringList detailLines(const CmFileLog &entry) const;
    // The percentage in the progress bar: none when the entry shows no bar.
    static std::optional<int> percent(const CmFileLog &entry);

private:
    WindowContext &m_context;
    CmFileLogListModel &m_model;
};

class FileTransferLogPage : public QWidget {
    Q_OBJECT

public:
    FileTransferLogPage(WindowContext &context, CmFileModel &model, QWidget *parent = nullptr);

    QListView *listView() const { return m_list; }

private:
    void showCurrent();

    CmFileLogListModel *m_model;
    QStackedLayout *m_stack;
    QWidget *m_empty;
    QListView *m_list;
};

} // namespace kv
