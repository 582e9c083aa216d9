/*
 * Sorts out a "native_ui" event by its action and, for a well-formed "register_ui_entry", stores a
 * closure in a per-window object that can build a titled row. No widget is made at that point:
 * rows come into being when buildEntries runs the stored closures under a parent. Registering a
 * title again therefore changes what the next build shows, and a column built earlier stays as it
 * was.
 */
#include "models/plugins/native_ui_handler.h"

#include "models/window/json_strict.h"
#include "models/window/window_context.h"
#include "utils/debug_log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kv {

namespace {

// An absent key reads as 0, while a key that is present must pass the strict check or throw into
// onEvent's catch.
qint64 optionalInt(const QJsonObject &event, QStringView key)
{
    return event.contains(key) ? json::requireInt(event, key) : 0;
}

// A right-pointing rounded chevron of 12 pixels in the window's text colour.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget *parent) : QWidget(parent) { setFixedSize(12, 12); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(palette().color(QPalette::WindowText), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.drawPolyline(QPolygonF({QPointF(4, 2), QPointF(8.5, 6), QPointF(4, 10)}));
    }
};

} // namespace

bool NativeUiHandler::onEvent(WindowContext &context, const QJsonObject &event)
{
    if (event.value(u"name").toString() != u"native_ui")
        return false;
    const QString action = event.value(u"action").toString();
    try {
        if (action == u"select_peers") {
            // The results are dropped: these calls are here for their throw, which skips the
            // action and lets onEvent return false.
            json::requireInt(event, u"cb");
            optionalInt(event, u"user_data");
            onSelectPeers();
            return true;
        }
        if (action == u"register_ui_entry") {
            json::requireInt(event, u"on_tap_cb");
            optionalInt(event, u"user_data");
            // A request without a title is registered under the empty title, so such requests
            // share one place in the list and the last one wins.
            const QString title =
                event.contains(u"title") ? json::requireString(event, u"title") : QString();
            onRegisterUiEntry(context, title);
            return true;
        }
    } catch (const std::exception &e) {
        debugPrint(QStringLiteral("Failed to handle a native UI request: ") +
                   QString::fromUtf8(e.what()));
    }
    return false;
}

void NativeUiHandler::onSelectPeers() {}

void NativeUiHandler::onRegisterUiEntry(WindowContext &context, const QString &title)
{
    // The title is captured by value because the closure runs after this call and its arguments
    // are gone. Label and chevron are children of the row, and the row of the given parent, so
    // deleting the parent frees them all.
    PluginUiManager::of(context).registerEntry(title, [title](QWidget *parent) -> QWidget * {
        auto *row = new QWidget(parent);
        row->setObjectName(QStringLiteral("pluginEntry:") + title);
        row->setFixedHeight(25);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(20, 0, 12, 0);
        auto *label = new QLabel(title, row);
        label->setObjectName(QStringLiteral("pluginEntryTitle"));
        layout->addWidget(label, 1);
        layout->addWidget(new Chevron(row));
        return row;
    });
}

PluginUiManager &PluginUiManager::of(WindowContext &context)
{
    if (auto *manager = context.registry().find<PluginUiManager>())
        return *manager;
    return context.registry().put(std::make_shared<PluginUiManager>(), {}, true);
}

void PluginUiManager::registerEntry(const QString &title, ViewBuilder view)
{
    for (auto &entry : m_entries) {
        if (entry.first == title) {
            entry.second = std::move(view);
            return;
        }
    }
    m_entries.emplace_back(title, std::move(view));
}

QWidget *PluginUiManager::buildEntries(QWidget *parent) const
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("pluginEntries"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const auto &[title, view] : m_entries)
        column->addWidget(view(box));
    // A hidden box takes no room in a parent's layout, so a window without entries shows no gap.
    box->setVisible(!m_entries.empty());
    return box;
}

} // namespace kv
