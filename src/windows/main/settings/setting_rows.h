// A section of the settings page (its scrolling column of cards) and the rows every section
// is built from: a titled card, a check box row for a switch option, a radio row, buttons,
// an indented labelled row, the lock bar of a locked section, a drop-down choice and a
// button that counts down after its action. A row reads its option from the core while it
// is built and writes it as soon as the user changes it; there is no apply step.
#pragma once

#include "views/controls/setting_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace kv {

class WindowContext;

// The width of a card (narrower when the page is).
inline constexpr int kSettingCardWidth = 540;

// A section's page: a vertically scrolling column of cards that it builds anew whenever a
// change asks it to (every value is read from the core while it builds).
class SettingSection : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingSection(WindowContext &context, QWidget *parent = nullptr);
    // Builds the content again (the old one goes once control returns to the event loop,
    // so a row may ask for it from its own handler); keeps the scroll position. When a core
    // read fails while it builds, the failure is logged and the content stays as it was.
    void rebuild();

protected:
    // Adds the cards to the column.
    virtual void build(QVBoxLayout *column) = 0;
    // Called by the constructor of the final class.
    void buildNow();
    // Keeps a notifier for as long as the content built now.
    void keep(QPropertyNotifier notifier) { m_notifiers.push_back(std::move(notifier)); }
    WindowContext &m_context;

private:
    std::vector<QPropertyNotifier> m_notifiers;
};

// A card with a translated title over its rows.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(WindowContext &context, const QString &title, const QList<QWidget *> &children,
         QWidget *parent = nullptr);
    void addRow(QWidget *child);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_rows;
};

// A row holding a button (or another control) with the rows' left inset.
QWidget *insetRow(QWidget *child, int left = 15);

// A check box row for a switch option. The row takes input only while it is enabled and the
// option is not fixed; a change (of the box, or a click anywhere on the row) stores the
// value, reads it back from the store and shows what was stored.
struct OptionCheckBoxOptions {
    bool isServer = true; // the global option; false: the local one
    std::function<bool()> optGetter;
    std::function<QCoro::Task<>(QString key, bool value)> optSetter;
    bool reverse = false; // the box shows the negation of the stored value
    bool enabled = true;
    std::function<void(bool stored)> update; // after each change, with the stored value
    std::optional<bool> fakeValue;           // shown instead, and the row disabled
};

class OptionCheckBox : public QWidget {
    Q_OBJECT
public:
    using Options = OptionCheckBoxOptions;
    OptionCheckBox(WindowContext &context, const QString &label, const QString &key,
                   Options options = Options(), QWidget *parent = nullptr);

    QCheckBox *box() const { return m_box; }
    QLabel *label() const { return m_label; }
    // Whether the row takes input (enabled and not fixed).
    bool takesInput() const { return m_takesInput; }
    // The value shown.
    QProperty<bool> shown{false};

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool read() const;
    QCoro::Task<> change(bool value);

    WindowContext &m_context;
    QString m_key;
    Options m_options;
    QCheckBox *m_box;
    QLabel *m_label;
    bool m_takesInput = true;
    QPropertyNotifier m_notifier;
};

// A radio row for one value of a group: selected when its value is the group's. Without a
// change action the row is disabled and its label dimmed; with one, choosing the button or
// clicking the row calls it with the row's value. It keeps no state: the caller rebuilds it.
class Radio : public QWidget {
    Q_OBJECT
public:
    Radio(WindowContext &context, const QString &value, const QString &groupValue,
          const QString &label, std::function<void(const QString &)> onChanged,
          QWidget *parent = nullptr);
    QRadioButton *button() const { return m_button; }
    const QString &value() const { return m_value; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void choose();

    QString m_value;
    std::function<void(const QString &)> m_onChanged;
    QRadioButton *m_button;
};

// A raised button with a translated label; disabled without an action or when not enabled.
class Button : public QPushButton {
    Q_OBJECT
public:
    Button(WindowContext &context, const QString &label, std::function<void()> onPressed,
           bool enabled = true, const QString &tip = {}, QWidget *parent = nullptr);
};

// An indented row: the translated label and ": ", dimmed when not enabled, then the child.
class SubLabeledWidget : public QWidget {
    Q_OBJECT
public:
    SubLabeledWidget(WindowContext &context, const QString &label, QWidget *child, bool enabled,
                     QWidget *parent = nullptr);
};

// The indented "Set permanent password" button, which opens the permanent-password dialog.
class SubButton : public QWidget {
    Q_OBJECT
public:
    SubButton(WindowContext &context, bool enabled, QWidget *parent = nullptr);
    Button *button() const { return m_button; }

private:
    Button *m_button;
};

// The lock bar of a locked section: nothing unless locked; a button across a card that
// unlocks the section once the user proves the right to change settings: the settings PIN
// when one is set (asked with a growing wait after wrong attempts), otherwise the system's
// administrator approval. The lock keeps the local user's hands off the section only;
// protecting the settings themselves is the core's job.
QWidget *lock(WindowContext &context, bool locked, const QString &label,
              std::function<void()> onUnlock, QWidget *parent = nullptr);

struct ComboBoxFields {
    QStringList keys;
    QStringList values;
    QString initialKey;
    std::function<void(const QString &key)> onChanged;
    bool enabled = true;
};

// A drop-down choice: keys and the texts shown for them. Choosing a text calls onChanged
// with the key of the first position of that text; choosing the text shown calls nothing.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    using Fields = ComboBoxFields;
    ComboBox(WindowContext &context, Fields fields, QWidget *parent = nullptr);
    // The text shown.
    const QString &shownText() const { return m_shown; }
    // The user chose the text at index (what activating an item does).
    void choose(int index);
    // Wide enough for the longest choice, arrow and margins included; a narrower room than
    // that (down to the minimum contents length) cuts the text with an ellipsis.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Fields m_fields;
    QString m_shown;
};

// A button that runs its action and then stays disabled for a count-down of whole seconds,
// showing the seconds left ("5 s" ... "0 s"); usable again one second after showing "0 s".
class SettingCountDownButton : public QPushButton {
    Q_OBJECT
public:
    SettingCountDownButton(WindowContext &context, const QString &label, int seconds,
                           std::function<void()> onPressed, Scheduler schedule = scheduleOnTimer,
                           QWidget *parent = nullptr);
    bool counting() const { return m_counting; }

private:
    void tick();
    void refreshLabel();

    QString m_label;
    int m_length;
    int m_left = 0;
    bool m_counting = false;
    std::function<void()> m_onPressed;
    Scheduler m_schedule;
    std::shared_ptr<void> m_timer;
};

} // namespace kv
