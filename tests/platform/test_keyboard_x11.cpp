// The local keyboard under X11 (Xvfb): the physical key of a real key event and the lock
// indicators, with keys typed through the X server's test extension.
#include "models/session/input_model.h"
#include "platform/keyboard.h"

#include <QKeyEvent>
#include <QProcess>
#include <QTest>
#include <QWidget>

#include <algorithm>

using namespace kv;

namespace {

class KeyCatcher : public QWidget {
public:
    QList<KeyRecord> records;

protected:
    void keyPressEvent(QKeyEvent *event) override { records << KeyRecord::fromKeyEvent(*event); }
    void keyReleaseEvent(QKeyEvent *event) override { records << KeyRecord::fromKeyEvent(*event); }
};

bool typeKey(const QString &keysym)
{
    return QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keysym}) == 0;
}

} // namespace

class TestKeyboardX11 : public QObject {
    Q_OBJECT

private slots:
    // 'a' and the right Shift typed on the X server: their HID usages, the right-hand side
    // told apart, and Caps Lock's indicator on and off again.
    void realKeys()
    {
        KeyCatcher catcher;
        catcher.setFocusPolicy(Qt::StrongFocus);
        catcher.resize(200, 100);
        catcher.show();
        catcher.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&catcher));
        catcher.setFocus();

        QVERIFY(typeKey(QStringLiteral("a")));
        QTRY_COMPARE(catcher.records.size(), 2);
        QCOMPARE(catcher.records[0].hidUsage(), 4);
        QCOMPARE(catcher.records[0].character, QStringLiteral("a"));
        QCOMPARE(catcher.records[1].type, KeyRecord::Type::up);

        // The test extension may hold the left Shift around it: both sides are told apart.
        QVERIFY(typeKey(QStringLiteral("Shift_R")));
        auto shiftDowns = [&catcher] {
            QList<KeyRecord> found;
            for (const KeyRecord &r : std::as_const(catcher.records)) {
                if (r.type == KeyRecord::Type::down && r.logical == Qt::Key_Shift)
                    found << r;
            }
            return found;
        };
        auto rightSeen = [&shiftDowns] {
            const QList<KeyRecord> downs = shiftDowns();
            return std::any_of(downs.cbegin(), downs.cend(),
                               [](const KeyRecord &r) { return r.physical == 62; });
        };
        QTRY_VERIFY(rightSeen());
        for (const KeyRecord &r : shiftDowns()) {
            const bool right = r.physical == 62;
            QCOMPARE(r.modifier, right ? ModifierKey::rightShift : ModifierKey::leftShift);
            QCOMPARE(r.hidUsage(), right ? 0xE5 : 0xE1);
        }

        const bool capsBefore = currentLockStates().capsLock;
        QVERIFY(typeKey(QStringLiteral("Caps_Lock")));
        QTRY_COMPARE(currentLockStates().capsLock, !capsBefore);
        QVERIFY(typeKey(QStringLiteral("Caps_Lock")));
        QTRY_COMPARE(currentLockStates().capsLock, capsBefore);
    }
};

QTEST_MAIN(TestKeyboardX11)
#include "test_keyboard_x11.moc"
