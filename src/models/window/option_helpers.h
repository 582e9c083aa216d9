// How switches are read from and written to the core's option texts, the default texts of
// a custom-client build, fixed options, and the rule that blocks local mouse and keyboard
// input on the pages that change local settings while a remote user works the mouse.
//
// A switch is stored as "Y" (on) or "N" (off); "" means never set and reads as the default
// of the key's family:
//   Enable: "enable-..." (but the two punch keys): on unless "N"; on stores
//           defaultOptionYes, off "N".
//   Punch:  "enable-udp-punch", "enable-ipv6-punch": on unless "N"; on "Y", off "N".
//   Allow:  "allow-...", "stop-service", "direct-server", "force-always-relay": on only for
//           "Y"; on stores "Y", off defaultOptionNo.
//   Plain:  every other key: on unless "N"; on "Y", off "N".
#pragma once

#include <QProperty>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace kv {

class WindowContext;

enum class OptionFamily { Enable, Punch, Allow, Plain };

OptionFamily optionFamily(const QString &key);

// Build-independent parts of the rules: the default texts are passed in.
bool option2bool(const QString &key, const QString &value);
QString bool2option(WindowContext &context, const QString &key, bool on);

// The synchronous reads here never fail: a read the core fails takes the key family's
// default (utils/core_reads.h logs it once per window).
QCoro::Task<bool> mainGetBoolOption(WindowContext &context, QString key);
bool mainGetBoolOptionSync(WindowContext &context, const QString &key);
QCoro::Task<> mainSetBoolOption(WindowContext &context, QString key, bool on);
bool mainGetLocalBoolOptionSync(WindowContext &context, const QString &key);
QCoro::Task<> mainSetLocalBoolOption(WindowContext &context, QString key, bool on);

// The core's custom-client flag, asked once per window and kept (false while the core
// cannot tell).
bool isCustomClient(WindowContext &context);

// The texts that stand for a default choice: explicit in a custom client, "" otherwise.
QString defaultOptionYes(WindowContext &context);
QString defaultOptionNo(WindowContext &context);
QString defaultOptionLang(WindowContext &context);
QString defaultOptionTheme(WindowContext &context);
QString defaultOptionWhitelist(WindowContext &context);
QString defaultOptionApproveMode(WindowContext &context);
QString defaultOptionAccessMode(WindowContext &context);

// Whether an option is fixed for this installation (shown, but not changeable).
bool isOptionFixed(WindowContext &context, const QString &key);
// Whether the list of allowed addresses holds something ("" and "," are empty).
bool whitelistNotEmpty(WindowContext &context);

// --- Remote-input blocking ---

// The wall-clock time in milliseconds since the epoch; replaceable in tests.
using WallClock = std::function<qint64()>;
qint64 systemWallClock();

// A remote mouse input less than this long before the check blocks local input.
inline constexpr std::chrono::milliseconds kRemoteInputBlockWindow{120};

// Whether the page may be blocked at all: access mode "view", or no access mode and remote
// configuration changes not allowed.
QCoro::Task<bool> canBeBlocked(WindowContext &context);

// The block flag of a page: it lives as long as the page that owns it.
class RemoteBlockFlag : public QObject {
public:
    explicit RemoteBlockFlag(QObject *parent = nullptr) : QObject(parent) {}
    QProperty<bool> value{false};
    // Clears the flag and makes every check still running answer nothing (the pointer
    // left: a late answer must not block the page again).
    void reset()
    {
        ++generation;
        value = false;
    }
    quint64 generation = 0;
};

using BlockCheck = std::function<QCoro::Task<bool>()>;

// Sets the flag: false when the check (if any) answers false; otherwise, 120 ms after the
// core refreshed its record of remote mouse input, true when that input came less than
// 120 ms before the time taken at the start. A reset of the flag meanwhile ends the check.
QCoro::Task<> shouldBeBlocked(WindowContext &context, QPointer<RemoteBlockFlag> block,
                              BlockCheck check = {}, WallClock clock = systemWallClock);

// A view that takes no pointer events and no keyboard focus while blocked (they do not
// reach the views behind it either) and is transparent to both otherwise.
QWidget *preventMouseKeyBuilder(bool block, QWidget *child, QWidget *parent = nullptr);

// A view around child that follows the block flag: input is blocked while it is true, with
// a black mask at 50 % opacity when mask is true; entering the view starts shouldBeBlocked
// with the check `use`, leaving it clears the flag at once.
QWidget *buildRemoteBlock(WindowContext &context, RemoteBlockFlag *block, QWidget *child, bool mask,
                          BlockCheck use = {}, QWidget *parent = nullptr);

// Re-checks the block (shouldBeBlocked with canBeBlocked) whenever the user comes back to
// the program while owner lives. An activation that is the program's own start is not a
// coming back, and leaves no check pending when the program closes right after starting.
void recheckBlockOnReturn(WindowContext &context, RemoteBlockFlag *block, QObject *owner);

// A view around child that refuses input while `blocked` is true, with a black mask at 50 %
// opacity over it when mask is true; it follows the observable and starts no checks.
QWidget *buildBlock(QProperty<bool> &blocked, QWidget *child, bool mask, QWidget *parent = nullptr);

} // namespace kv
