/*
 * Reads the core's list of trusted devices, shows it in a table with check boxes and deletes the
 * checked ones through the core. A TrustedDeviceSelection holds the devices and the checked
 * hardware ids; a click in a row or in the header changes it, and its changed signal refills the
 * table and sets the Delete button. Deletion asks the core first and drops the rows after its
 * answer. The selection and the window are held in QPointers across waits, because either can go
 * away meanwhile.
 */
#include "windows/main/settings/trusted_devices_dialog.h"

#include "generated_bridge.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "views/dialogs/dialog_helpers.h"
#include "windows/main/settings/confirm_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv {

namespace {

constexpr qint64 kTrustMs = 7'776'000'000; // 90 days
constexpr qint64 kDayMs = 86'400'000;

QString requiredText(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    if (!value.isString())
        throw std::invalid_argument(
            QStringLiteral("trusted device: \"%1\" is not a text").arg(key).toStdString());
    return value.toString();
}

bool isWholeNumber(const QJsonValue &value)
{
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

} // namespace

TrustedDevice TrustedDevice::fromJson(const QJsonObject &map)
{
    TrustedDevice device;
    const QJsonValue hwid = map.value(QStringLiteral("hwid"));
    if (!hwid.isArray())
        throw std::invalid_argument("trusted device: \"hwid\" is not a list");
    // Each number is checked before it is narrowed to a char, so 256 or -1 is refused instead of
    // wrapping round. 200 is kept as one byte and read back as 200 by trustedDeviceRemovalJson,
    // which goes through uchar.
    for (const QJsonValue &byte : hwid.toArray()) {
        if (!isWholeNumber(byte) || byte.toDouble() < 0 || byte.toDouble() > 255)
            throw std::invalid_argument("trusted device: \"hwid\" holds a value that is no byte");
        device.hwid.append(char(byte.toInt()));
    }
    const QJsonValue time = map.value(QStringLiteral("time"));
    if (!isWholeNumber(time))
        throw std::invalid_argument("trusted device: \"time\" is not an integer");
    device.time = time.toInteger();
    device.id = requiredText(map, QStringLiteral("id"));
    device.name = requiredText(map, QStringLiteral("name"));
    device.platform = requiredText(map, QStringLiteral("platform"));
    return device;
}

// Faults in the call, the text or a record end in the one catch block, so the caller still gets a
// list. With three records of which the second is malformed, the first is returned and the third
// is not reached.
QCoro::Task<QList<TrustedDevice>> TrustedDevice::get(WindowContext &context)
{
    QList<TrustedDevice> devices;
    try {
        const QString text = co_await context.bind().mainGetTrustedDevices();
        // An empty answer gives an empty list without a log entry; the JSON parser would report it
        // as an error.
        if (!text.isEmpty()) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
            if (error.error != QJsonParseError::NoError)
                throw std::invalid_argument(error.errorString().toStdString());
            if (doc.isArray()) {
                for (const QJsonValue &element : doc.array()) {
                    if (!element.isObject())
                        throw std::invalid_argument("trusted device: not an object");
                    devices.append(fromJson(element.toObject()));
                }
            }
        }
    } catch (const std::exception &e) {
        debugPrint(QString::fromUtf8(e.what()));
    }
    // Sorting stands outside the try block so that a list cut short by a fault is ordered too.
    // Devices with equal times keep the core's order.
    std::stable_sort(
        devices.begin(), devices.end(),
        [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    co_return devices;
}

// Rounds to the nearest day, halves upwards: 36 hours left is 1.5 days and gives "2", 35 hours
// gives "1". Less than half a day left gives "0", though the trust has not run out yet.
QString TrustedDevice::daysRemaining(qint64 nowMs) const
{
    const qint64 remaining = time + kTrustMs - nowMs;
    if (remaining < 0)
        return QStringLiteral("0");
    return QString::number(qint64(std::floor(double(remaining) / double(kDayMs) + 0.5)));
}

TrustedDeviceSelection::TrustedDeviceSelection(QList<TrustedDevice> devices, QObject *parent)
    : QObject(parent), m_devices(std::move(devices))
{}

// Taking the id out first keeps it from being listed twice, which the size comparisons in update
// and removeSelected depend on. Checking an id again moves it to the end.
void TrustedDeviceSelection::setChecked(const QByteArray &hwid, bool checked)
{
    m_selected.removeAll(hwid);
    if (checked)
        m_selected.append(hwid);
    update();
}

void TrustedDeviceSelection::setAllChecked(bool checked)
{
    m_selected.clear();
    if (checked) {
        for (const TrustedDevice &device : std::as_const(m_devices))
            m_selected.append(device.hwid);
    }
    update();
}

// Changes only the local lists, so it belongs after the core's call has returned. The selection is
// emptied last because the filter reads it while dropping devices.
void TrustedDeviceSelection::removeSelected()
{
    if (m_selected.size() == m_devices.size()) {
        m_devices.clear();
    } else {
        m_devices.removeIf(
            [this](const TrustedDevice &device) { return m_selected.contains(device.hwid); });
    }
    m_selected.clear();
    update();
}

// Every change to the lists ends here. The flag is set before the signal, since fillTable reads it
// in response. An empty list does not count as fully selected: 0 of 0 gives false, 2 of 2 gives
// true.
void TrustedDeviceSelection::update()
{
    m_selectAll = !m_selected.isEmpty() && m_selected.size() == m_devices.size();
    emit changed();
}

// The bytes 01 and FF of one id become [[1,255]]. Without the step through uchar, a platform with
// signed char would write FF as -1.
QString trustedDeviceRemovalJson(const QList<QByteArray> &hwids)
{
    QJsonArray list;
    for (const QByteArray &hwid : hwids) {
        QJsonArray bytes;
        for (const char byte : hwid)
            bytes.append(int(uchar(byte)));
        list.append(bytes);
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

namespace {

QWidget *centredCheckBox(bool checked, std::function<void(bool)> onToggled)
{
    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *box = new QCheckBox(cell);
    // The state is set before the signal is connected; otherwise filling the table with checked
    // boxes would itself report a toggle and start another fill.
    box->setChecked(checked);
    box->setAccessibleName(QStringLiteral("select"));
    layout->addWidget(box, 0, Qt::AlignCenter);
    // The timer has no context object, so the call still comes when the box has been deleted by
    // then; onToggled has to check what it uses.
    QObject::connect(box, &QCheckBox::toggled, box, [onToggled](bool on) {
        // The table is rebuilt by the change: let the click finish first.
        QTimer::singleShot(0, [onToggled, on] { onToggled(on); });
    });
    return cell;
}

constexpr int kCheckColumnWidth = 40;
// Rows shown before the table scrolls.
constexpr int kVisibleRows = 6;

// The table as high as its rows (up to kVisibleRows), so that it never scrolls a few rows.
void fitHeight(QTableWidget *table)
{
    // Rows past the sixth add no height and are reached by scrolling. With a header of 25, a frame
    // of 1 and 8 rows of 30, the height is 25 + 2 + 6 * 30 = 207.
    const int rows = std::min(table->rowCount(), kVisibleRows);
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
    for (int row = 0; row < rows; ++row)
        height += table->rowHeight(row);
    // A table without devices keeps room for one row instead of shrinking to its header.
    if (table->rowCount() == 0)
        height += table->verticalHeader()->defaultSectionSize();
    table->setFixedHeight(height);
}

// Fits the table's height again once its style gave rows and header their sizes.
class FitHeightOnShow : public QObject {
public:
    using QObject::QObject;

protected:
    // The cast holds only because the filter is installed on the table alone. The base class's
    // answer is returned, so the event still reaches the table.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            fitHeight(static_cast<QTableWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }
};

// Rebuilds all cells from the selection, at creation and again after each changed signal. It must
// not alter the selection, or it would trigger itself.
void fillTable(WindowContext &context, QTableWidget *table, TrustedDeviceSelection &selection)
{
    QPointer<TrustedDeviceSelection> guard(&selection);
    const QList<TrustedDevice> &devices = selection.devices();
    table->clearContents();
    table->setRowCount(int(devices.size()));
    const QStringList headers{QString(), translate(context, QStringLiteral("Platform")),
                              translate(context, QStringLiteral("ID")),
                              translate(context, QStringLiteral("Username")),
                              translate(context, QStringLiteral("Days remaining"))};
    table->setHorizontalHeaderLabels(headers);
    for (int row = 0; row < devices.size(); ++row) {
        const TrustedDevice &device = devices.at(row);
        const QByteArray hwid = device.hwid;
        // The callback carries the hardware id and not the row number, so a queued click still
        // means the same device after rows were removed.
        table->setCellWidget(
            row, 0, centredCheckBox(selection.selected().contains(hwid), [guard, hwid](bool on) {
                if (guard)
                    guard->setChecked(hwid, on);
            }));
        const QStringList cells{device.platform, device.id, device.name, device.daysRemaining()};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            item->setFlags(Qt::ItemIsEnabled);
            item->setToolTip(cells.at(column));
            table->setItem(row, column + 1, item);
        }
    }
    // The header follows the selection: unchecking one of three rows clears its box. setChecked
    // emits nothing, so this does not lead back into setAllChecked.
    if (auto *header = qobject_cast<CheckBoxHeader *>(table->horizontalHeader()))
        header->setChecked(selection.selectAll());
    fitHeight(table);
}

} // namespace

CheckBoxHeader::CheckBoxHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("selectAllHeader"));
    setSectionsClickable(true);
    setAccessibleName(QStringLiteral("select all"));
    // The application's style sheet gives check boxes their look: a box of that class is
    // what the header's box is drawn as.
    m_styleBox = new QCheckBox(this);
    m_styleBox->hide();
}

void CheckBoxHeader::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    viewport()->update();
}

// The size comes from the style and the place from the first section, so the box follows a
// scrolled or resized header. For a section 40 by 24 at the origin and a box of 16 by 16, the box
// starts at (12, 4).
QRect CheckBoxHeader::checkBoxRect() const
{
    QStyleOptionButton option;
    option.initFrom(m_styleBox);
    const QSize box = m_styleBox->style()
                          ->subElementRect(QStyle::SE_CheckBoxIndicator, &option, m_styleBox)
                          .size();
    const QRect section(sectionViewportPosition(0), 0, sectionSize(0), height());
    QRect rect(QPoint(0, 0), box);
    rect.moveCenter(section.center());
    return rect;
}

void CheckBoxHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    painter->save();
    QHeaderView::paintSection(painter, rect, logicalIndex);
    painter->restore();
    if (logicalIndex != 0)
        return;
    QStyleOptionButton option;
    // The option starts from the hidden box, so its enabled and hover states are replaced with
    // what suits the header.
    option.initFrom(m_styleBox);
    option.state.setFlag(QStyle::State_Enabled, isEnabled());
    option.state.setFlag(QStyle::State_MouseOver, false);
    option.rect = checkBoxRect();
    option.state |= m_checked ? QStyle::State_On : QStyle::State_Off;
    m_styleBox->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, m_styleBox);
}

void CheckBoxHeader::initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const
{
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // A title wider than its column ends with an ellipsis rather than being cut at both ends.
    // (the room the style leaves for the label, its padding taken off)
    QStyleOptionHeader measured = *option;
    // The measuring copy gets the section's own size, so the result does not depend on the
    // rectangle the caller put in option.
    measured.rect = QRect(0, 0, sectionSize(logicalIndex), height());
    const int room = style()->subElementRect(QStyle::SE_HeaderLabel, &measured, this).width();
    option->text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, room);
}

// A press in section 0 flips the box, emits toggled and does not reach the base class. The signal
// runs through setAllChecked and fillTable, which sets the box again from the selection: with no
// devices the press checks it, but selectAll stays false and it ends unchecked.
void CheckBoxHeader::mousePressEvent(QMouseEvent *event)
{
    if (logicalIndexAt(event->position().toPoint()) == 0) {
        m_checked = !m_checked;
        viewport()->update();
        emit toggled(m_checked);
        return;
    }
    QHeaderView::mousePressEvent(event);
}

QTableWidget *trustedDevicesTable(WindowContext &context, TrustedDeviceSelection &selection,
                                  QWidget *parent)
{
    auto *table = new QTableWidget(0, 5, parent);
    table->setObjectName(QStringLiteral("trustedDevices"));
    auto *header = new CheckBoxHeader(table);
    table->setHorizontalHeader(header);
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setTextElideMode(Qt::ElideRight);
    table->setWordWrap(false);
    // The columns share the dialog's width: the check box column is fixed, the others as
    // wide as their texts and the user name the rest, elided when longer (the whole text
    // in the tooltip).
    header->setMinimumSectionSize(kCheckColumnWidth);
    // This call sets all columns at once and so has to come before the two exceptions for columns
    // 3 and 0.
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch); // the user name takes the rest
    header->setSectionResizeMode(0, QHeaderView::Fixed);
    header->resizeSection(0, kCheckColumnWidth);
    QPointer<TrustedDeviceSelection> guard(&selection);
    QObject::connect(header, &CheckBoxHeader::toggled, table, [guard](bool on) {
        if (guard)
            guard->setAllChecked(on);
    });
    table->installEventFilter(new FitHeightOnShow(table));
    fillTable(context, table, selection);
    // The table is the context object, so the link ends with whichever of the two goes first. The
    // window context is held by reference and has to outlive the table.
    QObject::connect(&selection, &TrustedDeviceSelection::changed, table, [&context, table, guard] {
        if (guard)
            fillTable(context, table, *guard);
    });
    return table;
}

namespace {

// The parameters are copies held in the coroutine, so they stay usable after a wait. If the core's
// call throws, removeSelected is not reached and the rows remain with their checks.
QCoro::Task<> deleteSelected(QPointer<TrustedDeviceSelection> selection,
                             QPointer<WindowContext> alive)
{
    if (!selection || !alive || selection->selected().isEmpty())
        co_return;
    // With 3 of 3 checked the core is told to clear its list; with 2 of 3 it gets the two ids as
    // JSON.
    if (selection->selected().size() == selection->devices().size()) {
        co_await alive->bind().mainClearTrustedDevices();
    } else {
        const QString json = trustedDeviceRemovalJson(selection->selected());
        co_await alive->bind().mainRemoveTrustedDevices(json);
    }
    // The dialog may have been closed during the wait; then there is no list left to update.
    if (selection)
        selection->removeSelected();
}

} // namespace

void confirmDeleteTrustedDevicesDialog(WindowContext &context, TrustedDeviceSelection &selection)
{
    QPointer<TrustedDeviceSelection> guard(&selection);
    QPointer<WindowContext> alive(&context);
    const QString text = translate(context, QStringLiteral("Confirm Delete")) + u'?';
    CommonConfirmDialog(context.globalFfi().dialogManager(), text, [guard, alive] {
        startTask(deleteSelected(guard, alive),
                  QStringLiteral("Failed to delete the trusted devices: "));
    });
}

QCoro::Task<> manageTrustedDeviceDialog(WindowContext &context)
{
    QPointer<WindowContext> alive(&context);
    // The window can close while the core answers, so context is used again only after the check.
    const QList<TrustedDevice> devices = co_await TrustedDevice::get(context);
    if (alive)
        showTrustedDeviceDialog(context, devices);
}

void showTrustedDeviceDialog(WindowContext &context, const QList<TrustedDevice> &devices)
{
    openDialog(
        context.globalFfi().dialogManager(),
        [&context, devices](const DialogScope &scope) -> QWidget * {
            auto *selection = new TrustedDeviceSelection(devices);
            QPointer<TrustedDeviceSelection> guard(selection);
            QTableWidget *table = trustedDevicesTable(context, *selection);
            const std::function<void()> close = [scope] { scope.close(QVariant()); };
            QPushButton *remove = namedButton(
                context, QStringLiteral("Delete"),
                [&context, guard] {
                    if (guard)
                        confirmDeleteTrustedDevicesDialog(context, *guard);
                },
                false);
            auto enable = [remove, guard] {
                remove->setEnabled(guard && !guard->selected().isEmpty());
            };
            QObject::connect(selection, &TrustedDeviceSelection::changed, remove, enable);
            // The signal comes only with a change, so the first state is set by hand: nothing is
            // checked yet and Delete starts disabled.
            enable();
            CustomAlertDialog::Fields fields;
            fields.title = dialogTitle(context, QStringLiteral("Manage trusted devices"));
            // The frame sets its content's size limits: the table, as high as its rows, sits
            // in a box that takes them.
            auto *box = new QWidget;
            auto *layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(table);
            fields.content = box;
            // The table takes the dialog's whole width, 500 at most.
            fields.contentBoxConstraints = BoxConstraints{500, 500, 0, QWIDGETSIZE_MAX};
            fields.actions = {remove, namedButton(context, QStringLiteral("Close"), close, true)};
            fields.onCancel = close;
            return dialogFrame(std::move(fields), QStringLiteral("trustedDevicesDialog"),
                               selection);
        });
}

} // namespace kv
