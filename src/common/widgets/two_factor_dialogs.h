// Two-factor authentication of incoming connections (set up with a QR code and a verified
// code, or switched off), the notification bot (its token verified by the core), and the
// list of devices trusted for two-factor authentication with deletion of some or all.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

class QTableWidget;

namespace kv {

class WindowContext;

// The secret of a provisioning URL: the text after "secret=" up to the next "&" or the end;
// none without "secret=".
std::optional<QString> secretOfProvisioningUrl(const QString &url);

// Switches two-factor authentication off when it is on (the option "2fa" is emptied, then
// every trusted device removed); otherwise opens the set-up dialog. onChanged runs after it
// was switched off or set up.
QCoro::Task<> change2fa(WindowContext &context, std::function<void()> onChanged = {});

// Switches the notification bot off when it is set up; otherwise opens its dialog.
QCoro::Task<> changeBot(WindowContext &context, std::function<void()> onChanged = {});

// A QR code of a text, black on white with its quiet zone, scaled to the widget.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit QrCodeView(const QString &text, QWidget *parent = nullptr);
    // Modules per side (0 when the text could not be encoded).
    int modules() const { return m_width; }
    bool isDark(int x, int y) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_width = 0;
    QByteArray m_modules;
};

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

// The table of the devices: a check box column (its header box selects all), platform, ID,
// user name and days remaining; rebuilt whenever the selection changes.
QTableWidget *trustedDevicesTable(WindowContext &context, TrustedDeviceSelection &selection,
                                  QWidget *parent = nullptr);

// Reads the list and opens the trusted-device dialog.
QCoro::Task<> manageTrustedDeviceDialog(WindowContext &context);
// Opens the trusted-device dialog on the given list.
void showTrustedDeviceDialog(WindowContext &context, const QList<TrustedDevice> &devices);

// Asks for confirmation, then deletes the selected devices through the core.
void confrimDeleteTrustedDevicesDialog(WindowContext &context, TrustedDeviceSelection &selection);

// The JSON text of the removal request: one array of byte values per hardware id.
QString trustedDeviceRemovalJson(const QList<QByteArray> &hwids);

} // namespace kv
