/*
 * Builds the dialogs that switch two-factor authentication and the notification bot on, switches
 * both off without a dialog, and lists and removes trusted devices. Each dialog has a state object
 * owned by its frame; button callbacks and coroutines hold it through a QPointer, because the
 * dialog can be closed while the core is still answering. The caller's onChanged runs only while
 * the window's context lives. In the device dialog the table, the select-all box and the Delete
 * button follow one TrustedDeviceSelection through its changed() signal.
 */
#include "common/widgets/two_factor_dialogs.h"

#include "common/widgets/dialog.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/security_dialogs.h"
#include "generated_bridge.h"
#include "models/model.h"
#include "models/native_model.h"
#include "utils/debug_log.h"
#include "window_context.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace kv {

// Takes the text between the first "secret=" and the next "&", or the end of the URL. For
// "secret=ABC&digits=6" start is 7 and end is 10, which gives "ABC".
std::optional<QString> secretOfProvisioningUrl(const QString &url)
{
    const QString marker = QStringLiteral("secret=");
    const qsizetype at = url.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + marker.size();
    const qsizetype end = url.indexOf(u'&', start);
    const QString secret = url.mid(start, end < 0 ? -1 : end - start);
    // An empty secret is no match.
    if (secret.isEmpty())
        return std::nullopt;
    return secret;
}

// --- QR code ---

QrCodeView::QrCodeView(const QString &text, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("qrCode"));
    setFixedSize(160, 160);
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that holds the bytes at error correction
    // level M. It returns null when it cannot encode them; m_width is not set then, and
    // paintEvent() draws no modules while it is 0.
    if (QRcode *code = QRcode_encodeString8bit(bytes.constData(), 0, QR_ECLEVEL_M)) {
        m_width = code->width;
        m_modules.resize(qsizetype(m_width) * m_width);
        // Only the lowest bit of a library byte tells dark from light; the others describe the
        // symbol's structure and are masked off.
        for (qsizetype i = 0; i < m_modules.size(); ++i)
            m_modules[i] = char(code->data[i] & 1);
        QRcode_free(code);
    }
}

// x is the column and y the row. The modules lie row by row: (3, 2) in a symbol 21 wide is index 2
// * 21 + 3 = 45. Coordinates outside the symbol count as light.
bool QrCodeView::isDark(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_width)
        return false;
    return m_modules.at(qsizetype(y) * m_width + x) != 0;
}

void QrCodeView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black on white in both themes: readers expect it.
    painter.fillRect(rect(), Qt::white);
    if (m_width == 0)
        return;
    const int quiet = 2;
    // Leaves two light modules on each side: 21 modules in 160 points make 160 / 25 = 6.4 per
    // module, and the first one starts at 12.8.
    const qreal module = qreal(std::min(width(), height())) / (m_width + 2 * quiet);
    for (int y = 0; y < m_width; ++y) {
        // A dark module is drawn 0.3 larger than its cell, as hairline gaps could otherwise show
        // between neighbours when the module size is fractional.
        for (int x = 0; x < m_width; ++x) {
            if (isDark(x, y))
                painter.fillRect(
                    QRectF((x + quiet) * module, (y + quiet) * module, module + 0.3, module + 0.3),
                    Qt::black);
        }
    }
}

// --- Two-factor authentication ---

namespace {

// The core accepted a code or token: the caller is told while its window lives, and the
// dialog closes when it is still open (scope).
void accepted(const std::optional<DialogScope> &scope, const QPointer<WindowContext> &alive,
              const std::function<void()> &onChanged)
{
    if (alive && onChanged)
        onChanged();
    // Closing comes last, since it can take the dialog's state object with it; the arguments are
    // the calling coroutine's copies, not members of that object.
    if (scope)
        scope->close(QVariant());
}

// State of the dialog that switches two-factor authentication on. build() has to run before
// attachOk() and verify(), because it creates m_code. The parent is the holder handed to the
// dialog frame, so the object ends with the dialog and the QPointers to it turn null.
class TwoFactorState : public QObject {
public:
    TwoFactorState(WindowContext &context, const DialogScope &scope,
                   std::function<void()> onChanged, QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope), m_onChanged(std::move(onChanged))
    {}

    QWidget *build(const QString &url)
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(
            wrappedText(translate(m_context, QStringLiteral("enable-2fa-desc")), 12, true));
        column->addWidget(new QrCodeView(url), 0, Qt::AlignHCenter);
        QLabel *secret = wrappedText(secretOfProvisioningUrl(url).value_or(QString()), 12, true);
        secret->setObjectName(QStringLiteral("secret"));
        secret->setAlignment(Qt::AlignHCenter);
        column->addWidget(secret);
        QPointer<TwoFactorState> self(this);
        m_code = new Dialog2FaField(
            m_context,
            [self] {
                if (self)
                    self->setError(std::nullopt);
            },
            [self] {
                if (self)
                    self->verify();
            },
            translate(m_context, QStringLiteral("Verification code")));
        m_code->setObjectName(QStringLiteral("codeField"));
        column->addWidget(m_code);
        return content;
    }

    void attachOk(QPushButton *ok)
    {
        m_ok = ok;
        connect(m_code->field()->lineEdit(), &QLineEdit::textChanged, ok,
                [this] { m_ok->setEnabled(m_code->isReady()); });
        ok->setEnabled(m_code->isReady());
    }

    // Starts the coroutine without awaiting it; its copies of the pointer and the code live in its
    // own frame.
    void verify() { verifyCode(QPointer<TwoFactorState>(this), m_code->text().trimmed()); }

private:
    // Each verification handles its own answer.
    static QCoro::Task<> verifyCode(QPointer<TwoFactorState> self, QString code)
    {
        // What is needed after the co_await is taken from self now, while it exists: once the
        // dialog is closed, self is null.
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        // An accepted code switched two-factor authentication on in the core, also when the
        // dialog was closed meanwhile: the caller is told in both cases.
        const std::function<void()> onChanged = self->m_onChanged;
        // A call that throws leaves this false, so the user sees the same message as for a wrong
        // code and only the log tells the two apart.
        bool valid = false;
        try {
            valid = co_await context.bind().mainVerify2Fa(code);
        } catch (const std::exception &e) {
            debugPrint(QStringLiteral("Failed to verify the 2FA code: ") +
                       QString::fromUtf8(e.what()));
        }
        if (valid) {
            accepted(self ? std::optional(self->m_scope) : std::nullopt, alive, onChanged);
            co_return;
        }
        if (!self)
            co_return;
        self->setError(translate(context, QStringLiteral("wrong-2fa-code")));
    }

    void setError(const std::optional<QString> &error)
    {
        m_code->field()->setCallerErrorText(error);
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    std::function<void()> m_onChanged;
    Dialog2FaField *m_code = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace

// Switches two-factor authentication off when the core has a valid setup, and otherwise opens the
// dialog that switches it on. Switching off also clears the trusted devices and runs onChanged
// after both steps. Switching on leaves onChanged to the dialog, which runs it only for an
// accepted code; the dialog's result is not awaited here.
QCoro::Task<> change2fa(WindowContext &context, std::function<void()> onChanged)
{
    QPointer<WindowContext> alive(&context);
    if (context.bind().mainHasValid2FaSync()) {
        const QString key = QStringLiteral("2fa");
        const QString empty;
        co_await context.bind().mainSetOption(key, empty);
        if (!alive)
            co_return;
        co_await context.bind().mainClearTrustedDevices();
        if (alive && onChanged)
            onChanged();
        co_return;
    }
    const QString url = co_await context.bind().mainGenerate2Fa();
    if (!alive)
        co_return;
    context.globalFfi().dialogManager().show(
        [&context, url, onChanged](const DialogScope &scope) -> QWidget * {
            auto *holder = new QObject;
            auto *state = new TwoFactorState(context, scope, onChanged, holder);
            QWidget *content = state->build(url);
            QPointer<TwoFactorState> guard(state);
            const std::function<void()> close = [scope] { scope.close(QVariant()); };
            QPushButton *ok = namedButton(
                context, QStringLiteral("OK"),
                [guard] {
                    if (guard)
                        guard->verify();
                },
                false);
            state->attachOk(ok);
            CustomAlertDialog::Fields fields;
            fields.title = dialogTitle(context, QStringLiteral("enable-2fa-title"));
            fields.content = content;
            fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true), ok};
            fields.onCancel = close;
            return dialogFrame(std::move(fields), QStringLiteral("twoFactorDialog"), holder);
        });
}

// --- Notification bot ---

namespace {

// State of the bot dialog. build() creates the field and the message, attachButtons() brings OK
// and the spinner; refresh() uses the message and both of those, so the two calls must come before
// submit().
class BotState : public QObject {
public:
    BotState(WindowContext &context, const DialogScope &scope, std::function<void()> onChanged,
             QObject *parent)
        : QObject(parent), m_context(context), m_scope(scope), m_onChanged(std::move(onChanged))
    {}

    QWidget *build()
    {
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(
            wrappedText(translate(m_context, QStringLiteral("enable-bot-desc")), 12, true));
        m_token = new QLineEdit(content);
        m_token->setObjectName(QStringLiteral("tokenField"));
        m_token->setPlaceholderText(translate(m_context, QStringLiteral("Token")));
        column->addWidget(m_token);
        // The dialog is still being built here, so the focus is asked for in a later turn of the
        // event loop. The field is the timer's context: if it is destroyed first, the call is
        // dropped.
        QTimer::singleShot(0, m_token, [token = QPointer<QLineEdit>(m_token)] {
            if (token)
                token->setFocus(Qt::OtherFocusReason);
        });
        m_message = new QLabel(content);
        m_message->setObjectName(QStringLiteral("message"));
        m_message->setTextFormat(Qt::PlainText);
        m_message->setWordWrap(true);
        m_message->setStyleSheet(QStringLiteral("color: red;"));
        m_message->hide();
        column->addWidget(m_message);
        return content;
    }

    void attachButtons(QPushButton *ok, QWidget *spinner)
    {
        m_ok = ok;
        m_spinner = spinner;
        m_spinner->hide();
    }

    // A blank token is ignored and leaves the dialog as it is. Otherwise the old error is cleared
    // and OK gives way to the spinner until the answer comes, which keeps the button from starting
    // a second check.
    void submit()
    {
        const QString token = m_token->text().trimmed();
        if (token.isEmpty())
            return;
        m_inProgress = true;
        m_message->clear();
        refresh();
        verify(QPointer<BotState>(this), token);
    }

private:
    static QCoro::Task<> verify(QPointer<BotState> self, QString token)
    {
        WindowContext &context = self->m_context;
        QPointer<WindowContext> alive(&context);
        // An accepted token is stored by the core, also when the dialog was closed meanwhile:
        // the caller is told in both cases.
        const std::function<void()> onChanged = self->m_onChanged;
        QString answer;
        try {
            answer = co_await context.bind().mainVerifyBot(token);
        } catch (const std::exception &e) {
            answer = QString::fromUtf8(e.what());
        }
        // An empty answer means accepted. Any other text is translated and shown, and OK comes
        // back for another try.
        if (answer.isEmpty()) {
            accepted(self ? std::optional(self->m_scope) : std::nullopt, alive, onChanged);
            co_return;
        }
        if (!self)
            co_return;
        self->m_message->setText(translate(context, answer));
        self->m_inProgress = false;
        self->refresh();
    }

    void refresh()
    {
        m_message->setVisible(!m_message->text().isEmpty());
        m_ok->setVisible(!m_inProgress);
        m_spinner->setVisible(m_inProgress);
        m_scope.setState();
    }

    WindowContext &m_context;
    DialogScope m_scope;
    std::function<void()> m_onChanged;
    QLineEdit *m_token = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_ok = nullptr;
    QWidget *m_spinner = nullptr;
    bool m_inProgress = false;
};

} // namespace

// Takes the same course as change2fa(), but switching off clears just the option and leaves the
// trusted devices alone.
QCoro::Task<> changeBot(WindowContext &context, std::function<void()> onChanged)
{
    QPointer<WindowContext> alive(&context);
    if (context.bind().mainHasValidBotSync()) {
        const QString key = QStringLiteral("bot");
        const QString empty;
        co_await context.bind().mainSetOption(key, empty);
        if (alive && onChanged)
            onChanged();
        co_return;
    }
    context.globalFfi().dialogManager().show([&context,
                                              onChanged](const DialogScope &scope) -> QWidget * {
        auto *holder = new QObject;
        auto *state = new BotState(context, scope, onChanged, holder);
        QWidget *content = state->build();
        QPointer<BotState> guard(state);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        QPushButton *ok = namedButton(
            context, QStringLiteral("OK"),
            [guard] {
                if (guard)
                    guard->submit();
            },
            false);
        auto *spinner = new CircularProgressIndicator;
        spinner->setObjectName(QStringLiteral("spinner"));
        state->attachButtons(ok, spinner);
        CustomAlertDialog::Fields fields;
        fields.title = dialogTitle(context, QStringLiteral("Telegram bot"));
        fields.content = content;
        // Wide enough to show a whole token.
        fields.contentBoxConstraints = BoxConstraints{420, 500, 0, QWIDGETSIZE_MAX};
        fields.actions = {namedButton(context, QStringLiteral("Cancel"), close, true), ok, spinner};
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("botDialog"), holder);
    });
}

// --- Trusted devices ---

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

// JSON numbers are read as doubles here: 3.0 passes and 3.5 does not. A missing key or a string is
// no double and fails too.
bool isWholeNumber(const QJsonValue &value)
{
    return value.isDouble() && std::floor(value.toDouble()) == value.toDouble();
}

} // namespace

// The first field that is missing or of the wrong type throws std::invalid_argument, so no
// half-filled device is returned. TrustedDevice::get() catches it.
TrustedDevice TrustedDevice::fromJson(const QJsonObject &map)
{
    TrustedDevice device;
    const QJsonValue hwid = map.value(QStringLiteral("hwid"));
    if (!hwid.isArray())
        throw std::invalid_argument("trusted device: \"hwid\" is not a list");
    for (const QJsonValue &byte : hwid.toArray()) {
        // Checked before the conversion to char, which would turn 256 into 0 without a word.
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

// A standard exception from the call or the parsing is logged and not passed on; devices read
// before a bad element are still returned. An empty text, or JSON whose top level is not an array,
// gives an empty list without a log line. The newest device comes first, and equal times keep the
// core's order.
QCoro::Task<QList<TrustedDevice>> TrustedDevice::get(WindowContext &context)
{
    QList<TrustedDevice> devices;
    try {
        const QString text = co_await context.bind().mainGetTrustedDevices();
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
    std::stable_sort(
        devices.begin(), devices.end(),
        [](const TrustedDevice &a, const TrustedDevice &b) { return a.time > b.time; });
    co_return devices;
}

QString TrustedDevice::daysRemaining(qint64 nowMs) const
{
    const qint64 remaining = time + kTrustMs - nowMs;
    if (remaining < 0)
        return QStringLiteral("0");
    return QString::number(qint64(std::floor(double(remaining) / double(kDayMs) + 0.5)));
}

// Holds the listed devices and the hwids ticked among them. Each change ends in update(), so
// m_selectAll is set before anyone hears of changed().
TrustedDeviceSelection::TrustedDeviceSelection(QList<TrustedDevice> devices, QObject *parent)
    : QObject(parent), m_devices(std::move(devices))
{}

// Removing first keeps a hwid in the list at most once, even when it is checked twice; update()
// compares counts and needs that.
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

void TrustedDeviceSelection::update()
{
    // The first test keeps an empty table from counting as fully selected, where 0 == 0 would
    // hold.
    m_selectAll = !m_selected.isEmpty() && m_selected.size() == m_devices.size();
    emit changed();
}

// Writes a list of byte lists, each in the form fromJson() reads: the hwids {1, 255} and {7}
// become [[1,255],[7]].
QString trustedDeviceRemovalJson(const QList<QByteArray> &hwids)
{
    QJsonArray list;
    for (const QByteArray &hwid : hwids) {
        QJsonArray bytes;
        // char may be signed: without uchar, byte 255 would be written as -1, which fromJson()
        // refuses.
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
    box->setChecked(checked);
    layout->addWidget(box, 0, Qt::AlignCenter);
    // Connected after setChecked(), so the starting state does not call onToggled. The delayed
    // call has no context object and runs even if the box is gone by then; onToggled has to guard
    // what it uses.
    QObject::connect(box, &QCheckBox::toggled, box, [onToggled](bool on) {
        // The table is rebuilt by the change: let the click finish first.
        QTimer::singleShot(0, [onToggled, on] { onToggled(on); });
    });
    return cell;
}

// Rebuilds the rows from the selection, once when the table is made and again on each changed().
// Column 0 holds the checkbox, and the four texts go to columns 1 to 4.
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
        // The box is tied to the hwid and not to the row, because rows can move up before the
        // delayed toggle arrives.
        const QByteArray hwid = device.hwid;
        table->setCellWidget(
            row, 0, centredCheckBox(selection.selected().contains(hwid), [guard, hwid](bool on) {
                if (guard)
                    guard->setChecked(hwid, on);
            }));
        const QStringList cells{device.platform, device.id, device.name, device.daysRemaining()};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            item->setFlags(Qt::ItemIsEnabled);
            table->setItem(row, column + 1, item);
        }
    }
    if (auto *selectAll = table->findChild<QCheckBox *>(QStringLiteral("selectAll"))) {
        // Without the blocker, unticking one of three ticked devices would set this box to off,
        // its toggled signal would call setAllChecked(false), and the other two ticks would be
        // lost.
        const QSignalBlocker blocker(selectAll);
        selectAll->setChecked(selection.selectAll());
    }
}

} // namespace

// The table follows the selection while both live; the connection ends with either. The select-all
// box has to exist before the first fillTable(), which looks it up by its object name.
QTableWidget *trustedDevicesTable(WindowContext &context, TrustedDeviceSelection &selection,
                                  QWidget *parent)
{
    auto *table = new QTableWidget(0, 5, parent);
    table->setObjectName(QStringLiteral("trustedDevices"));
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // The select-all box sits over the first header section.
    auto *selectAll = new QCheckBox(table->horizontalHeader());
    selectAll->setObjectName(QStringLiteral("selectAll"));
    selectAll->move(8, 4);
    table->horizontalHeader()->setMinimumSectionSize(32);
    QPointer<TrustedDeviceSelection> guard(&selection);
    // Not delayed as for the row boxes: this box belongs to the header, so refilling the rows does
    // not delete it.
    QObject::connect(selectAll, &QCheckBox::toggled, selectAll, [guard](bool on) {
        if (guard)
            guard->setAllChecked(on);
    });
    fillTable(context, table, selection);
    QObject::connect(&selection, &TrustedDeviceSelection::changed, table, [&context, table, guard] {
        if (guard)
            fillTable(context, table, *guard);
    });
    table->setMinimumWidth(460);
    return table;
}

namespace {

// Removes the devices in the core first and from the list afterwards, so a call that throws leaves
// the list and its ticks as they were. The selection is tested again after the call, as the dialog
// may have been closed meanwhile.
QCoro::Task<> deleteSelected(QPointer<TrustedDeviceSelection> selection,
                             QPointer<WindowContext> alive)
{
    if (!selection || !alive || selection->selected().isEmpty())
        co_return;
    if (selection->selected().size() == selection->devices().size()) {
        co_await alive->bind().mainClearTrustedDevices();
    } else {
        const QString json = trustedDeviceRemovalJson(selection->selected());
        co_await alive->bind().mainRemoveTrustedDevices(json);
    }
    if (selection)
        selection->removeSelected();
}

} // namespace

void confrimDeleteTrustedDevicesDialog(WindowContext &context, TrustedDeviceSelection &selection)
{
    QPointer<TrustedDeviceSelection> guard(&selection);
    QPointer<WindowContext> alive(&context);
    const QString text = translate(context, QStringLiteral("Confirm Delete")) + u'?';
    // The guards cover the time the question is open, in which the device dialog or the window can
    // go away. The deletion is started and not awaited.
    CommonConfirmDialog(context.globalFfi().dialogManager(), text,
                        [guard, alive] { deleteSelected(guard, alive); });
}

QCoro::Task<> manageTrustedDeviceDialog(WindowContext &context)
{
    QPointer<WindowContext> alive(&context);
    const QList<TrustedDevice> devices = co_await TrustedDevice::get(context);
    if (alive)
        showTrustedDeviceDialog(context, devices);
}

// The selection is the frame's state object and ends with the dialog. Delete is enabled only while
// something is ticked: enable() runs on each changed() and once by hand, because nothing has been
// emitted yet.
void showTrustedDeviceDialog(WindowContext &context, const QList<TrustedDevice> &devices)
{
    context.globalFfi().dialogManager().show([&context,
                                              devices](const DialogScope &scope) -> QWidget * {
        auto *selection = new TrustedDeviceSelection(devices);
        QPointer<TrustedDeviceSelection> guard(selection);
        QTableWidget *table = trustedDevicesTable(context, *selection);
        const std::function<void()> close = [scope] { scope.close(QVariant()); };
        QPushButton *remove = namedButton(
            context, QStringLiteral("Delete"),
            [&context, guard] {
                if (guard)
                    confrimDeleteTrustedDevicesDialog(context, *guard);
            },
            false);
        auto enable = [remove, guard] {
            remove->setEnabled(guard && !guard->selected().isEmpty());
        };
        QObject::connect(selection, &TrustedDeviceSelection::changed, remove, enable);
        enable();
        CustomAlertDialog::Fields fields;
        fields.title = dialogTitle(context, QStringLiteral("Manage trusted devices"));
        fields.content = table;
        fields.contentBoxConstraints =
            BoxConstraints{table->minimumWidth(), 500, 0, QWIDGETSIZE_MAX};
        fields.actions = {remove, namedButton(context, QStringLiteral("Close"), close, true)};
        fields.onCancel = close;
        return dialogFrame(std::move(fields), QStringLiteral("trustedDevicesDialog"), selection);
    });
}

} // namespace kv
