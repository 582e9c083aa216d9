/*
 * Builds the widgets and menu entries through which plugins appear in the app, from rows for the
 * items a plugin sends to the cards that install, update and enable it. A section keeps one card
 * per listed plugin, and the card of an installed and enabled plugin embeds that plugin's rows; a
 * remote session's menu gets the same kinds of items as plain entries. Data comes in from shared
 * models whose change signals trigger rebuilds, while taps go out to the core as events or tasks.
 * Old widgets are hidden and deleted later, since a rebuild may start inside a handler of the
 * widget being replaced.
 */
#include "windows/shared/plugin_views.h"

#include "generated_bridge.h"
#include "models/plugins/plugin_manager.h"
#include "models/plugins/plugin_ui.h"
#include "models/session/model.h"
#include "models/window/native_model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"
#include "utils/start_task.h"
#include "utils/user_action.h"
#include "views/controls/text_format.h"
#include "windows/main/settings/setting_rows.h"
#include "windows/shared/toolbar_lists.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

// Sends an item's message to its plugin, not awaited.
void sendPluginEvent(WindowContext &context, const QString &pluginId, const QString &peerId,
                     const QString &location, const QString &key, std::optional<bool> checked)
{
    // The peer id travels beside the message, not in it. A button sends no checked state at all, a
    // checkbox sends the state it wants to reach.
    const QByteArray bytes = makePluginEvent(context, pluginId, location, key, checked);
    startTask(context.bind().pluginEvent(pluginId, peerId, bytes),
              QStringLiteral("Failed to send a plugin event: "));
}

// A checkbox row of a plugin option: shows the option's value (nothing while it has none)
// and, on a tap anywhere on the row, tells the plugin the negated state; the box itself
// changes only when the core sends the option's new value.
class PluginCheckRow : public QWidget {
public:
    PluginCheckRow(WindowContext &context, QString pluginId, QString peerId, QString location,
                   UiType item)
        : m_context(context), m_pluginId(std::move(pluginId)), m_peerId(std::move(peerId)),
          m_location(std::move(location)), m_item(std::move(item))
    {
        setObjectName(QStringLiteral("pluginCheckbox:") + m_item.key);
        // Models are looked up by location, plugin, peer and key together, so the same key at
        // another location or for another peer is a separate lookup.
        m_option = PluginUiModels::of(context).getOptionModel(m_location, m_pluginId, m_peerId,
                                                              m_item.key);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 2, 0, 2);
        row->setSpacing(5);
        m_box = new QCheckBox;
        // With mouse events passing through it and no focus, the box cannot toggle itself; a click
        // on it lands on the row, which only asks the plugin for a change.
        m_box->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_box->setFocusPolicy(Qt::NoFocus);
        m_label = new QLabel(translate(context, m_item.text));
        m_label->setWordWrap(true);
        row->addWidget(m_box);
        row->addWidget(m_label, 1);
        setCursor(Qt::PointingHandCursor);
        // Connected before the first refresh, and with the row as receiver, so the connection ends
        // with the row even though the shared model may live on.
        connect(m_option.get(), &OptionModel::changed, this, &PluginCheckRow::refresh);
        refresh();
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A press that is dragged off the row and released outside counts as cancelled, as with an
        // ordinary button.
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // The negated state is a request: with the box checked this sends false, and the box stays
        // checked until the model's changed signal leads to refresh.
        sendPluginEvent(m_context, m_pluginId, m_peerId, m_location, m_item.key,
                        !m_box->isChecked());
    }

private:
    void refresh()
    {
        const auto value =
            pluginOptionValue(m_context, *m_option, m_pluginId, m_peerId, m_item.key);
        setVisible(value.has_value());
        // Only the exact string "1" checks the box; a missing value or any other string leaves it
        // unchecked.
        m_box->setChecked(value && *value == u"1");
    }

    // Held by reference, so the context has to outlive the row.
    WindowContext &m_context;
    QString m_pluginId, m_peerId, m_location;
    UiType m_item;
    // Shared ownership keeps the model alive for as long as refresh may read it.
    std::shared_ptr<OptionModel> m_option;
    QCheckBox *m_box = nullptr;
    QLabel *m_label = nullptr;
};

} // namespace

std::optional<QString> pluginOptionValue(WindowContext &context, const OptionModel &model,
                                         const QString &pluginId, const QString &peerId,
                                         const QString &key)
{
    // A value in the model wins and spares the call to the core, so the fallback below only
    // matters until the model has one.
    if (model.value())
        return model.value();
    try {
        // An empty peer id selects the option shared by all sessions, which is what the settings
        // page asks for; otherwise the value belongs to that one peer.
        return peerId.isEmpty() ? context.bind().pluginGetSharedOption(pluginId, key)
                                : context.bind().pluginGetSessionOption(pluginId, peerId, key);
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to get option \"") + key + QStringLiteral("\", ") +
                   QString::fromUtf8(e.what()));
        // A failed read looks like a missing value to callers: the checkbox row hides and the menu
        // leaves the entry out, instead of the exception reaching the UI code.
        return std::nullopt;
    }
}

// --- PluginItem ---

PluginItem::PluginItem(WindowContext &context, QString pluginId, QString peerId, QString location,
                       std::shared_ptr<PluginModel> model, QWidget *parent)
    : QWidget(parent), m_context(context), m_pluginId(std::move(pluginId)),
      m_peerId(std::move(peerId)), m_location(std::move(location)), m_model(std::move(model))
{
    setObjectName(QStringLiteral("pluginItem:") + m_pluginId);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    connect(m_model.get(), &PluginModel::changed, this, &PluginItem::rebuild);
    rebuild();
}

// Throws away the rows and creates them again from the model's current list. Nothing is kept on
// the widgets themselves, as a checkbox row reads its value again when it is created.
void PluginItem::rebuild()
{
    QLayout *column = layout();
    // takeAt hands the layout item over to the caller but not the widget in it, so the two are
    // released separately. The widget is hidden at once because deleteLater leaves it in place
    // until control returns to the event loop.
    while (QLayoutItem *old = column->takeAt(0)) {
        if (QWidget *w = old->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete old;
    }
    for (const UiType &item : m_model->uiList()) {
        // Anything that is not a checkbox becomes a button here, whereas createLocationItem tests
        // for buttons and takes the rest as checks; a new item kind would need handling in both.
        if (item.kind == UiType::Kind::checkbox) {
            column->addWidget(
                new PluginCheckRow(m_context, m_pluginId, m_peerId, m_location, item));
            continue;
        }
        // A plugin's own label, not translated ("&" is no shortcut mark).
        auto *button = new QPushButton(buttonText(item.text));
        button->setObjectName(QStringLiteral("pluginButton:") + item.key);
        button->setFlat(true);
        button->setProperty("kvRole", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
        // The handler captures a pointer to the context and copies of the strings, because item
        // refers into the model's list, which may have changed by the time of a click.
        WindowContext *context = &m_context;
        connect(button, &QPushButton::clicked, this,
                [context, id = m_pluginId, peer = m_peerId, location = m_location, key = item.key] {
                    sendPluginEvent(*context, id, peer, location, key, std::nullopt);
                });
        // The button sits in a row of its own with a stretch after it, so that it keeps its
        // natural width at the left instead of filling the column.
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 0, 0, 0);
        layout->addWidget(button);
        layout->addStretch(1);
        column->addWidget(row);
    }
}

// --- LocationItem ---

QList<LocationItem::Entry> LocationItem::createLocationItem(const QString &peerId, FFI &ffi)
{
    // Takes a snapshot: values are read once here and no signal is connected, so a later change
    // shows only when the list is created again.
    WindowContext &context = ffi.context();
    const QString location = QLatin1String(kLocationRemoteDisplay);
    const auto model = PluginUiModels::of(context).getLocationModel(location);
    QList<Entry> entries;
    if (!model)
        return entries;
    WindowContext *ctx = &context;
    for (const auto &[pluginId, pluginModel] : model->pluginModels()) {
        for (const UiType &item : pluginModel->uiList()) {
            if (item.kind == UiType::Kind::button) {
                entries << TTextMenu(
                    item.text, [ctx, id = pluginId, peerId, location, key = item.key] {
                        sendPluginEvent(*ctx, id, peerId, location, key, std::nullopt);
                    });
                continue;
            }
            // Unlike in PluginItem, an option without a value gets no entry at all, since a plain
            // menu entry could not appear later by itself.
            const auto option =
                PluginUiModels::of(context).getOptionModel(location, pluginId, peerId, item.key);
            const auto value = pluginOptionValue(context, *option, pluginId, peerId, item.key);
            if (!value)
                continue;
            TToggleMenu toggle;
            toggle.label = item.text;
            toggle.value = *value == u"1";
            toggle.onChanged = [ctx, id = pluginId, peerId, location,
                                key = item.key](std::optional<bool> v) {
                // The callback may be given no state, in which case there is nothing to tell the
                // plugin and no event is sent.
                if (v)
                    sendPluginEvent(*ctx, id, peerId, location, key, *v);
            };
            entries << toggle;
        }
    }
    // The divider is added last and only in front of real entries, so a menu without plugin items
    // does not end in a stray line.
    if (!entries.isEmpty())
        entries.prepend(TTextMenu::makeDivider());
    return entries;
}

// --- DesktopSettingsCard ---

DesktopSettingsCard::DesktopSettingsCard(WindowContext &context, std::shared_ptr<PluginInfo> plugin,
                                         QWidget *parent)
    : QWidget(parent), m_context(context), m_plugin(std::move(plugin))
{
    setObjectName(QStringLiteral("pluginCard:") + m_plugin->meta.id);
    setMaximumWidth(kSettingCardWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    connect(m_plugin.get(), &PluginInfo::changed, this, &DesktopSettingsCard::rebuild);
    rebuild();
}

// Swaps the record while the card widget and its m_expanded flag stay, which is how an opened
// "Options" survives a reload of the list. The pointer must not be null, as rebuild reads it
// straight away.
void DesktopSettingsCard::setPlugin(std::shared_ptr<PluginInfo> plugin)
{
    if (plugin == m_plugin)
        return;
    // Must come before m_plugin is replaced: afterwards the old record could no longer be reached,
    // and if something else kept it alive its signal would go on rebuilding this card.
    disconnect(m_plugin.get(), &PluginInfo::changed, this, &DesktopSettingsCard::rebuild);
    m_plugin = std::move(plugin);
    connect(m_plugin.get(), &PluginInfo::changed, this, &DesktopSettingsCard::rebuild);
    rebuild();
}

// Replaces the whole inner card from the current record and the enabled state read from the core.
// State that has to outlast this, m_enabled and m_expanded, lives in members and not in the
// widgets.
void DesktopSettingsCard::rebuild()
{
    // The click on "Enable" or "Disable" ends up here while its button, a part of the old card, is
    // still running its handler. Deleting the card directly would destroy that button under the
    // call.
    if (m_card) {
        m_card->hide();
        m_card->deleteLater();
    }
    WindowContext &context = m_context;
    const Meta &meta = m_plugin->meta;
    const bool installed = m_plugin->installed();
    // An unreadable state keeps the one shown before.
    m_enabled = readForUserAction(QStringLiteral("Failed to read whether a plugin is enabled: "),
                                  [&] { return context.bind().pluginIsEnabled(meta.id); })
                    .value_or(m_enabled);

    auto *card = new Card(context, QString(), {});
    card->setObjectName(QStringLiteral("settingCard"));
    m_card = card;

    auto *header = new QWidget;
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(15, 12, 0, 4);
    headerRow->setSpacing(10);
    auto *name = new QLabel(meta.name);
    name->setObjectName(QStringLiteral("pluginName"));
    setTextRole(name, TextRole::titleLarge);
    auto *version = new QLabel(meta.version);
    version->setObjectName(QStringLiteral("pluginVersion"));
    setTextRole(version, TextRole::bodySmall);
    setTextTone(version, TextTone::hint);
    auto *titles = new QHBoxLayout;
    titles->setSpacing(5);
    titles->addWidget(name);
    titles->addWidget(version, 0, Qt::AlignBottom);
    titles->addStretch(1);
    headerRow->addLayout(titles, 1);

    QPointer<DesktopSettingsCard> self(this);
    // Copied, since the handlers run long after this method has returned and meta refers into a
    // record that setPlugin may have replaced by then.
    const QString id = meta.id;
    // Serves both buttons, with the direction fixed when the card is built: a plugin that is not
    // installed sends true, an installed one sends false. The card itself changes later, through
    // the record's changed signal.
    auto install = [self, id, installed] {
        if (self)
            startTask(self->m_context.bind().pluginInstall(id, !installed),
                      QStringLiteral("Failed to install a plugin: "));
    };
    auto headerButton = [&](const QString &label, std::function<void()> action) {
        auto *button = new Button(context, label, std::move(action));
        headerRow->addWidget(button);
    };
    if (!installed) {
        headerButton(QStringLiteral("Install"), install);
    } else {
        // "Update" installs the listed version over the installed one.
        if (m_plugin->needUpdate())
            headerButton(QStringLiteral("Update"), [self, id] {
                if (self)
                    startTask(self->m_context.bind().pluginInstall(id, true),
                              QStringLiteral("Failed to update a plugin: "));
            });
        headerButton(QStringLiteral("Uninstall"), install);
        const bool enabled = m_enabled;
        headerButton(enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"),
                     [self, id, enabled] {
                         if (!self)
                             return;
                         // The card changes only once the core took the change.
                         if (!runUserAction(QStringLiteral("Failed to enable or disable a plugin: "),
                                            [&] { self->m_context.bind().pluginEnable(id, !enabled); }))
                             return;
                         // Only disabling drops the plugin's UI models, and only after the core
                         // has accepted it; a failed call returned above with models and card
                         // untouched.
                         if (enabled)
                             PluginUiModels::of(self->m_context).clearPlugin(id);
                         // Needed because nothing here waits for a signal after the call: the
                         // rebuild reads the enabled state from the core again and swaps the
                         // button's label.
                         self->rebuild();
                     });
    }
    card->addRow(header);

    auto bodyLine = [&](const QString &text, const char *objectName) {
        auto *label = new QLabel(text);
        label->setObjectName(QLatin1String(objectName));
        label->setWordWrap(true);
        label->setContentsMargins(15, 0, 0, 0);
        card->addRow(label);
    };
    bodyLine(meta.author, "pluginAuthor");
    bodyLine(meta.description, "pluginDescription");

    if (installed && m_enabled) {
        auto *more = new QWidget;
        more->setObjectName(QStringLiteral("pluginOptions"));
        auto *moreColumn = new QVBoxLayout(more);
        moreColumn->setContentsMargins(6, 4, 0, 0);
        moreColumn->setSpacing(2);
        auto *toggle = new QToolButton;
        toggle->setObjectName(QStringLiteral("pluginOptionsToggle"));
        toggle->setText(QStringLiteral("Options"));
        toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        toggle->setArrowType(m_expanded ? Qt::DownArrow : Qt::RightArrow);
        toggle->setAutoRaise(true);
        moreColumn->addWidget(toggle, 0, Qt::AlignLeft);
        auto *content = new QWidget;
        auto *contentColumn = new QVBoxLayout(content);
        contentColumn->setContentsMargins(10, 0, 0, 0);
        // The empty peer id makes these rows use shared options. Without a model the "Options"
        // toggle is still shown, with nothing under it.
        if (auto model = PluginUiModels::of(context).getPluginModel(id))
            contentColumn->addWidget(
                new PluginItem(context, id, QString(), QLatin1String(kLocationSettings), model));
        content->setVisible(m_expanded);
        moreColumn->addWidget(content);
        // The raw pointers are fine to capture because toggle and content belong to the same inner
        // card and go together. The new state is stored in m_expanded so that the next rebuild
        // opens or closes the part alike.
        connect(toggle, &QToolButton::clicked, this, [this, toggle, content] {
            const bool on = !m_expanded;
            m_expanded = on;
            toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
            content->setVisible(on);
        });
        card->addRow(more);
    }
    layout()->addWidget(card);
}

// --- PluginSection ---

PluginSection::PluginSection(WindowContext &context, QWidget *parent)
    : SettingSection(context, parent)
{
    setObjectName(QStringLiteral("pluginSection"));
    // Connected before the reload is requested, so that a change brought by the answer reaches
    // updateCards.
    connect(&PluginManager::of(context), &PluginManager::changed, this,
            &PluginSection::updateCards);
    // Asked once per showing of the section: the answer rebuilds the cards.
    startTask(context.bind().pluginListReload(),
              QStringLiteral("Failed to reload the plugin list: "));
    buildNow();
}

void PluginSection::build(QVBoxLayout *column)
{
    // Cleared first so that updateCards creates its cards in the new box instead of reusing ones
    // that are children of an earlier box.
    m_cards.clear();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("pluginCards"));
    auto *cards = new QVBoxLayout(box);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(0);
    column->addWidget(box);
    m_cardsBox = box;
    updateCards();
}

// Matches cards to plugins by id. With cards A, B, C and a new list C, A, D, the cards of C and A
// are kept and moved, D gets a new one, and B is left in old and removed at the end.
void PluginSection::updateCards()
{
    // The changed signal can arrive while there is no box, before the first build or after the box
    // is destroyed.
    if (!m_cardsBox)
        return;
    auto *cards = static_cast<QVBoxLayout *>(m_cardsBox->layout());
    // The layout is laid anew; the cards stay children of the box meanwhile.
    while (QLayoutItem *item = cards->takeAt(0))
        delete item;
    QList<QPointer<DesktopSettingsCard>> old = std::move(m_cards);
    m_cards.clear();
    // Cards already destroyed have turned null and must go before the search below, which
    // dereferences each one.
    old.removeAll(nullptr);
    for (const auto &plugin : PluginManager::of(m_context).plugins()) {
        const auto kept = std::find_if(old.begin(), old.end(), [&plugin](const auto &card) {
            return card->plugin()->meta.id == plugin->meta.id;
        });
        QPointer<DesktopSettingsCard> card;
        if (kept != old.end()) {
            // Copied before the erase, which invalidates the iterator. Taking the card out of old
            // also protects it from the removal loop and from being matched twice.
            card = *kept;
            old.erase(kept);
            card->setPlugin(plugin);
        } else {
            card = new DesktopSettingsCard(m_context, plugin, m_cardsBox);
        }
        cards->addSpacing(15);
        cards->addWidget(card);
        m_cards.append(card);
    }
    for (const QPointer<DesktopSettingsCard> &gone : std::as_const(old)) {
        if (gone) {
            gone->hide();
            gone->deleteLater();
        }
    }
}

} // namespace kv
