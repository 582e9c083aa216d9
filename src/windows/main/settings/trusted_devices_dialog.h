// The devices trusted for two-factor authentication: the core's records, and the dialog
// that lists them and deletes some or all.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHeaderView>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QCheckBox;
class QTableWidget;

namespace kv {

class WindowContext;

// One device the core trusts for two-factor authentication.
struct TrustedDevice {
    QByteArray hwid;
    qint64 time = 0; // ms since the epoch, when it was trusted
    QString id;
    QString name;
    QString platform;

    // Throws std::invalid_argument when a field is missing or of another type.
    static TrustedDevice fromJson(const QJsonObject &map);
    // The core's list, newest first; what could be read before a fault (logged) is kept.
    static QCoro::Task<QList<TrustedDevice>> get(WindowContext &context);
    // Days of the 90 days of trust left, rounded; "0" once they are over.
    QString daysRemaining(qint64 nowMs = QDateTime::currentMSecsSinceEpoch()) const;
};

// The trusted-device dialog's state: the devices, the selected hardware ids (in the order
// they were last checked) and the select-all flag.
class TrustedDeviceSelection : public QObject {
    Q_OBJECT

public:
    explicit TrustedDeviceSelection(QList<TrustedDevice> devices, QObject *parent = nullptr);

    const QList<TrustedDevice> &devices() const { return m_devices; }
    const QList<QByteArray> &selected() const { return m_selected; }
    bool selectAll() const { return m_selectAll; }

    void setChecked(const QByteArray &hwid, bool checked);
    void setAllChecked(bool checked);
    // After a deletion: drops the selected devices (all of them when every one was
    // selected) and empties the selection.
    void removeSelected();

signals:
    void changed();

private:
    void update();

    QList<TrustedDevice> m_devices;
    QList<QByteArray> m_selected;
    bool m_selectAll = false;
};

// A table header whose first section holds a check box, drawn in the section in the
// program's check-box style (that of the boxes in the rows): a click on the section toggles
// it.
class CheckBoxHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit CheckBoxHeader(QWidget *parent = nullptr);
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);
    // The box's place in the header's viewport.
    QRect checkBoxRect() const;

signals:
    void toggled(bool checked);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    bool m_checked = false;
    // Never shown: the box whose style the header's box is drawn in.
    QCheckBox *m_styleBox = nullptr;
};

// The table of the devices: a check box column (its header box selects all), platform, ID,
// user name and days remaining; rebuilt whenever the selection changes. Its columns share
// the dialog's width, long texts elided.
QTableWidget *trustedDevicesTable(WindowContext &context, TrustedDeviceSelection &selection,
                                  QWidget *parent = nullptr);

// Reads the list and opens the trusted-device dialog.
QCoro::Task<> manageTrustedDeviceDialog(WindowContext &context);
// Opens the trusted-device dialog on the given list.
void showTrustedDeviceDialog(WindowContext &context, const QList<TrustedDevice> &devices);

// Asks for confirmation, then deletes the selected devices through the core.
void confirmDeleteTrustedDevicesDialog(WindowContext &context, TrustedDeviceSelection &selection);

// The JSON text of the removal request: one array of byte values per hardware id.
QString trustedDeviceRemovalJson(const QList<QByteArray> &hwids);

} // namespace kv
