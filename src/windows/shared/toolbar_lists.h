// The session toolbar's menus as plain lists: which choices a session offers, their labels,
// current values and whether they can be used, and what choosing them tells the core. Each
// builder reads the session's state when it is called (nothing is cached), so a menu calls
// them again every time it opens. Also the state side of the custom-scale slider and of the
// resolution choices, and the debounced value both use.
#pragma once

#include "models/session/peer_info.h"
#include "models/session/privacy_toggle.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QRectF>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kv {

class FFI;
class WindowContext;

// One check entry.
struct TToggleMenu {
    QString label;
    std::optional<bool> value;
    // Run with the new state; none: the entry is disabled.
    std::function<void(std::optional<bool>)> onChanged;
};

// One radio entry of texts.
struct TRadioMenu {
    QString label;
    QString value;
    QString groupValue;
    std::function<void(std::optional<QString>)> onChanged;
    bool selected() const { return value == groupValue; }
};

// One action entry, or a divider.
struct TTextMenu {
    TTextMenu(QString label, std::function<void()> onPressed,
              std::function<void()> trailingAction = {})
        : label(std::move(label)), onPressed(std::move(onPressed)),
          trailingAction(std::move(trailingAction))
    {
    }
    QString label;
    std::function<void()> onPressed; // none: disabled
    // A small edit button at the end of the entry, with its own action.
    std::function<void()> trailingAction;
    bool divider = false;
    static TTextMenu makeDivider()
    {
        TTextMenu item({}, {});
        item.divider = true;
        return item;
    }
};

// A resolution as its menu shows and stores it: 1920 by 1080 is "1920x1080".
inline QString resolutionText(const Resolution &r)
{
    return QStringLiteral("%1x%2").arg(r.width).arg(r.height);
}

// Whether the session's permission map grants name: no entry, or an entry that is not false.
bool permissionGranted(FFI &ffi, const QString &name);
bool isRemoteControl(FFI &ffi);

QCoro::Task<QList<TRadioMenu>> toolbarViewStyle(FFI &ffi);
QCoro::Task<QList<TRadioMenu>> toolbarImageQuality(QString id, FFI &ffi);
QCoro::Task<QList<TRadioMenu>> toolbarCodec(FFI &ffi);
// The codec radios of the core's answer (a JSON object of bools) for a preference and the
// codec format in use; empty (and logged) for an unreadable answer, empty when none of the
// optional codecs is offered. onChanged is left to the caller.
QList<TRadioMenu> codecRadios(WindowContext &context, const QString &codecsJson,
                              const QString &preference,
                              const std::optional<QString> &currentFormat);
QCoro::Task<QList<TToggleMenu>> toolbarDisplayToggle(QString id, FFI &ffi);
QCoro::Task<QList<TToggleMenu>> toolbarCursor(QString id, FFI &ffi);
QList<TToggleMenu> toolbarPrivacyMode(QProperty<QString> &state, FFI &ffi);
bool showVirtualDisplayMenu(FFI &ffi);

// The control menu's actions in order; requester is the view the menu opened from.
QList<TTextMenu> toolbarControls(QWidget *requester, const QString &id, FFI &ffi);

// The keyboard menu: modes (read from the core), input sources, and the toggles.
QCoro::Task<QList<TRadioMenu>> keyboardModeRadios(FFI &ffi);
QList<TRadioMenu> inputSourceRadios(FFI &ffi);
QList<TToggleMenu> toolbarKeyboardToggles(FFI &ffi);
// The six phone keys of an Android peer of 1.2.7 or later, else none.
QList<TTextMenu> mobileActionEntries(FFI &ffi);
// Show my cursor is offered for these peers only.
bool showMyCursorOffered(FFI &ffi);
// The keyboard button shows only while the session has the keyboard permission.
bool keyboardMenuShown(FFI &ffi);

// The monitor buttons: display indexes, with -1 (all) when the peer has several UI sessions.
QList<int> monitorIndexes(FFI &ffi);
// Switching to display i from a monitor button (inSubmenu: the button was in the menu).
void chooseMonitor(FFI &ffi, const QString &id, int display, bool inSubmenu);
// The toolbar shows the monitor menu: privacy mode off and more than one display.
bool monitorMenuShown(FFI &ffi, const QString &id);
// The display the peer's monitor buttons show as current.
int currentMonitor(FFI &ffi, const QString &id);

// A held integer whose handler runs a fixed delay after the last change to another value.
class DebouncedInt : public QObject {
    Q_OBJECT

public:
    DebouncedInt(int initial, int delayMs, std::function<void(int)> handler,
                 QObject *parent = nullptr);
    int value() const { return m_value; }
    // An equal value does nothing; another one is held and restarts the wait.
    void setValue(int value);
    // Holds the value without starting the wait.
    void replace(int value) { m_value = value; }
    void cancel() { m_timer.stop(); }
    bool pending() const { return m_timer.isActive(); }

private:
    int m_value;
    QTimer m_timer;
    std::function<void(int)> m_handler;
};

// The custom-scale slider: 0..1 where 1/3 stands for 100 %, percents 5..1000.
namespace customscale {
double mapPercentToPos(int percent);
int mapPosToPercent(double position);
double snapNormalizedPos(double position);
} // namespace customscale

// The state of the custom-scale controls: the shown percent and slider position; a change
// is applied to the session 300 ms after the last one.
class CustomScaleState : public QObject {
    Q_OBJECT

public:
    CustomScaleState(FFI &ffi, std::function<void(int)> onChanged, QObject *parent = nullptr);

    int value() const { return m_value; }
    double sliderPos() const { return m_sliderPos; }
    DebouncedInt &debouncer() { return m_debouncer; }

    // Reads the stored percent (after the controls were first shown).
    QCoro::Task<> load();
    void moveSlider(double position);
    void nudge(int delta);
    QCoro::Task<> apply(int percent);

signals:
    void changed();

private:
    QPointer<FFI> m_ffi;
    std::function<void(int)> m_onChanged;
    int m_value = 100;
    double m_sliderPos = 0;
    DebouncedInt m_debouncer;
};

// Decides whether this window can be fitted to the remote display, and fits it.
class ScreenAdjustor : public QObject {
    Q_OBJECT

public:
    struct Screen {
        QRectF frame;
        QRectF visibleFrame;
        double scaleFactor = 1;
    };
    ScreenAdjustor(FFI &ffi, std::function<void()> exitFullscreen, QObject *parent = nullptr);

    QCoro::Task<> updateScreen();
    QCoro::Task<bool> isWindowCanBeAdjusted();
    QCoro::Task<> doAdjustWindow(QSize viewSize);
    // The window's new frame for a wanted size (in physical pixels) inside area: centred on
    // the old frame, then moved inside area, its right and bottom limits winning.
    static QRect placeFrame(const QRect &frame, QSize wanted, const QRectF &area);
    std::optional<Screen> screen;
    // The size of the window's view in logical pixels (given by the page).
    std::function<QSize()> viewSize;

private:
    QPointer<FFI> m_ffi;
    std::function<void()> m_exitFullscreen;
};

// The state of the resolution submenu.
class ResolutionsState : public QObject {
    Q_OBJECT

public:
    // The adjustor outlives the submenu (the toolbar holds it): the check 3 s after a change
    // runs on it, and not at all once it is gone.
    ResolutionsState(const QString &id, FFI &ffi, ScreenAdjustor *adjustor,
                     QObject *parent = nullptr);

    QString groupValue;
    std::optional<Resolution> localResolution;
    QString customWidth, customHeight;

    // The submenu is offered.
    bool shown();
    // The session's display rectangle with its size divided by the current display's scale.
    std::optional<QRectF> scaledRect();
    void setGroupValue();
    std::optional<Resolution> originalEntry();
    std::optional<Resolution> bestFitResolution();
    bool isRemoteResolutionFitLocal();
    bool showOriginal();
    bool isVirtual();
    // Reads the local main display from the core.
    void readLocalResolution();
    QCoro::Task<> onChanged(std::optional<QString> value);
    QCoro::Task<> changeResolution(int width, int height);
    // The wait before checking the new size (3 s).
    int checkDelayMs = 3000;

private:
    QString m_id;
    QPointer<FFI> m_ffi;
    QPointer<ScreenAdjustor> m_adjustor;
};

} // namespace kv
