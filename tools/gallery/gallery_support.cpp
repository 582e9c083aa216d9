// The gallery's shared parts: the list of entries, the window the views are built in, and
// the check of the texts a view draws (used by the gallery and by the tests that page
// through it).
#include "app/app.h"
#include "gallery.h"
#include "models/session/model.h"
#include "models/window/theme.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "views/dialogs/overlay_dialog_manager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFontInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace gallery {

// Holds what the gallery's entry files and the tests have in common: the registry, the hostile
// texts, the window a view is built in and the check of its texts. The registry is a local static,
// since files register entries during static initialization, in no fixed order between files. A
// picture runs from the scenario through the window context to showEntry, which applies the theme,
// builds, shows and settles. The text check then grabs that window, reads the texts of known
// widgets directly, and finds the rest by rendering the window once more into a device that
// records text only.
QList<Entry> &entries()
{
    static QList<Entry> list;
    return list;
}

// The pointer leads into the list itself, so it must not be kept while entries are still being
// added. With two entries of one name, the first registered is found.
const Entry *entryNamed(const QString &name)
{
    for (const Entry &entry : entries()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

kv::OverlayDialogManager &dialogManagerOver(kv::WindowContext &context, QWidget *view)
{
    // The manager belongs to the window context and is shared by all views shown in it. Open
    // dialogs are therefore dismissed before the overlay moves to the new view, or an earlier
    // picture's dialog would be carried along.
    kv::OverlayDialogManager &manager = context.globalFfi().dialogManager();
    manager.dismissAll();
    manager.setOverlayState(std::make_shared<kv::OverlayKeyState>(view));
    return manager;
}

namespace {

// The picture's path is kept apart from the switch, so turning the texts off and on again without
// a directory uses the earlier picture.
struct Hostile {
    bool on = false;
    QString picture;
};

Hostile &hostile()
{
    static Hostile state;
    return state;
}

} // namespace

QString outside(const QString &text)
{
    const Hostile &state = hostile();
    if (!state.on)
        return text;
    // QColor::name() gives the form that markup reads: the marker becomes #ff00ff, without its
    // alpha.
    const QString colour = QColor(kMarkupMarker).name();
    // Both values go into one arg() call, which replaces them in a single pass, so a %2 inside the
    // picture's path stays as it is. The text is appended after that, so percent signs in it are
    // not taken as places to fill.
    return QStringLiteral("<img src=\"%1\" width=\"24\" height=\"24\">"
                          "<b style=\"color:%2\">Bold</b>"
                          "<a href=\"file:///etc/passwd\" style=\"color:%2\">Link</a> ")
               .arg(state.picture, colour) +
           text;
}

void setHostileTexts(bool on, const QString &directory)
{
    Hostile &state = hostile();
    state.on = on;
    // Without a directory no picture is written, and the markup names whichever path was set
    // before.
    if (!on || directory.isEmpty())
        return;
    // The size matches the width and height in the markup, so the picture is drawn unscaled and a
    // leak shows up as 24 x 24 = 576 marker pixels.
    QImage picture(24, 24, QImage::Format_RGB32);
    picture.fill(QColor(kMarkupMarker));
    state.picture = directory + QStringLiteral("/marker.png");
    picture.save(state.picture);
}

bool hostileTexts()
{
    return hostile().on;
}

int markerPixels(QWidget *root, const QImage &picture)
{
    // The rows are read as 32-bit pixels below, so the format is fixed first.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QRegion excluded;
    for (QWidget *view : root->findChildren<QWidget *>()) {
        // The class is matched by its name, so this file needs no header for it; renaming the
        // class would end the exclusion without a compile error. The rectangles are in root's
        // coordinates, so the picture must have one pixel for each of root's.
        if (view->isVisible() && view->inherits("kv::ColorPicker"))
            excluded += QRect(view->mapTo(root, QPoint(0, 0)), view->size());
    }
    const QColor marker(kMarkupMarker);
    int found = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Each channel may be off by 6. With the marker at (255, 0, 255), a pixel of (249, 6,
            // 249) counts and one of (248, 0, 255) does not.
            const QColor colour(row[x]);
            // The picture's pixels and the cores of glyphs in the colour (not their blended
            // edges, which meet many colours).
            if (std::abs(colour.red() - marker.red()) <= 6 &&
                std::abs(colour.green() - marker.green()) <= 6 &&
                std::abs(colour.blue() - marker.blue()) <= 6 && !excluded.contains(QPoint(x, y)))
                ++found;
        }
    }
    return found;
}

void settle(int ms)
{
    // Waits the whole time even when nothing is queued, since later timers may still be due. With
    // 0 the loop does not run at all, and with -1 the deadline never expires.
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void useGalleryHome(const QString &fallbackHome, const QString &languageFile)
{
    // The fallback goes into the environment rather than a variable, so that code reading the same
    // name later finds the same home. A variable that is set but empty counts as not set.
    if (qEnvironmentVariableIsEmpty("KALVENOR_STANDIN_HOME"))
        qputenv("KALVENOR_STANDIN_HOME", fallbackHome.toUtf8());
    const QString home = qEnvironmentVariable("KALVENOR_STANDIN_HOME");
    if (!qEnvironmentVariableIsEmpty("KALVENOR_STANDIN_SCENARIO"))
        return;
    // A build that shows the preset-password warning, printers and a few recent peers.
    QFile scenario(home + QStringLiteral("/scenario.json"));
    // QFile makes no directories, so the home must exist. If the file cannot be opened, no
    // scenario is named in the environment.
    if (!scenario.open(QIODevice::WriteOnly))
        return;
    QJsonObject written =
        QJsonDocument::fromJson(R"({"buildinOptions": {"remove-preset-password-warning": "N"},
                       "identity": {"presetPermanentPassword": "gallery"},
                       "platform": {"printers": ["Office laser", "Lab colour"]},
                       "peers": {"recent": [
    {"id": "123456789", "hostname": "office", "username": "ann", "platform": "Linux"},
    {"id": "987001122", "hostname": "studio-mac", "username": "bob", "platform": "Mac OS",
     "alias": "Bob's Mac"},
    {"id": "555666777", "hostname": "gamer", "platform": "Windows"},
    {"id": "111222333", "username": "carol", "platform": "Android", "alias": "Phone"},
    {"id": "246813579", "hostname": "a-very-long-host-name-that-does-not-fit",
     "username": "someone", "platform": "Linux"}],
                                 "online": ["123456789", "111222333"]}})")
            .object();
    // The peers' names are the peers' own texts.
    QJsonObject peers = written.value(QStringLiteral("peers")).toObject();
    // Qt's JSON values are copies: changing a peer does not change the array it came from. The
    // list is therefore built anew and put back level by level, first into peers and then into the
    // scenario.
    QJsonArray recent;
    for (const QJsonValue &value : peers.value(QStringLiteral("recent")).toArray()) {
        QJsonObject peer = value.toObject();
        for (const QString &key :
             {QStringLiteral("hostname"), QStringLiteral("username"), QStringLiteral("alias")}) {
            // A missing key stays missing. The third peer, for example, has no username and must
            // not get one made of markup alone when hostile texts are on.
            if (peer.contains(key))
                peer.insert(key, outside(peer.value(key).toString()));
        }
        recent.append(peer);
    }
    peers.insert(QStringLiteral("recent"), recent);
    written.insert(QStringLiteral("peers"), peers);
    if (!languageFile.isEmpty()) {
        QFile language(languageFile);
        // A file that cannot be read or parsed gives an empty object. That is reported on stderr,
        // and the scenario is still written, in its own language.
        const QJsonObject texts = language.open(QIODevice::ReadOnly)
                                      ? QJsonDocument::fromJson(language.readAll()).object()
                                      : QJsonObject();
        if (texts.isEmpty())
            std::fprintf(stderr, "no language read from %s\n", qPrintable(languageFile));
        for (const QString &key : {QStringLiteral("languages"), QStringLiteral("translations"),
                                   QStringLiteral("initial")}) {
            // A key found here replaces the scenario's whole value of that name; the two are not
            // merged. Other keys of the language file are ignored.
            if (texts.contains(key))
                written.insert(key, texts.value(key));
        }
    }
    scenario.write(QJsonDocument(written).toJson());
    // Closed before the environment names it, so that a reader finds the complete content. Once
    // the variable is set, another call to this function returns early and leaves the file alone.
    scenario.close();
    qputenv("KALVENOR_STANDIN_SCENARIO", scenario.fileName().toUtf8());
}

std::shared_ptr<kv::WindowContext> startWindow()
{
    auto context = kv::makeWindowContext();
    // Set before initEnv runs, so that window calls made during the start already go to the
    // recording manager.
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = kv::DesktopType::main;
    bool done = false;
    // Context and flag are parameters, not captures: a coroutine keeps copies of its parameters in
    // its own frame, while captures live in the lambda object.
    auto start = [](std::shared_ptr<kv::WindowContext> ctx, bool *flag) -> QCoro::Task<> {
        co_await kv::initEnv(*ctx, QStringLiteral("main"));
        *flag = true;
    };
    // The task is not awaited, as this is a plain function. It runs to its first suspension here
    // and goes on from the event loop below.
    start(context, &done);
    QDeadlineTimer deadline(10000);
    // Gives up after ten seconds, so a start that never finishes does not hang the caller; the
    // context is returned either way.
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return context;
}

std::unique_ptr<QWidget> showEntry(kv::WindowContext &context, const Entry &entry,
                                   kv::ThemeMode built, kv::ThemeMode shown)
{
    auto root = std::make_unique<QWidget>();
    root->resize(entry.size);
    context.setRootWidget(root.get());
    // A theme mode that follows the system is pinned to light here, so pictures do not depend on
    // the machine's setting.
    context.theme().platformIsDark = [] { return false; };
    // The theme is applied before the view is built, since a view may read colours in its
    // constructor. Switching it only after the view is shown, as done below, is what brings out
    // views that keep old colours.
    context.theme().applyMode(built);
    auto *layout = new QVBoxLayout(root.get());
    QWidget *view = entry.build(context, root.get());
    layout->addWidget(view);
    root->show();
    if (entry.afterShown)
        entry.afterShown(context, view);
    // Layouts, queued replies and whatever afterShown opened get 300 ms before anyone looks at the
    // window, and the same again after a theme change.
    settle(300);
    if (shown != built) {
        context.theme().applyMode(shown);
        settle(300);
    }
    return root;
}

QImage render(kv::WindowContext &context, const Entry &entry, kv::ThemeMode built,
              kv::ThemeMode shown)
{
    std::unique_ptr<QWidget> root = showEntry(context, entry, built, shown);
    QImage image = root->grab().toImage();
    // The root is destroyed when this function ends, so the context is detached from it first. A
    // caller of showEntry owns the root and has to do the same before letting it go.
    context.setRootWidget(nullptr);
    return image;
}

// ---- The texts a view draws -----------------------------------------------------------------

namespace {

// The text a view draws with its own font, and the part of the view it is drawn in; empty
// when the view draws none (or draws it in another way: item views, painted views).
QString drawnText(const QWidget *view, QRect *area)
{
    *area = view->contentsRect();
    if (const auto *label = qobject_cast<const QLabel *>(view)) {
        if (label->text().isEmpty())
            return {};
        // An automatic label is treated as Qt treats it: "a < b" counts as plain text, while
        // "<b>a</b>" is reduced to "a", the text that is really drawn.
        if (label->textFormat() == Qt::PlainText ||
            (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
            return label->text();
        return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    }
    if (const auto *button = qobject_cast<const QAbstractButton *>(view)) {
        // Such a button may still have a text, for its menu or tooltip, but does not draw it.
        if (const auto *tool = qobject_cast<const QToolButton *>(view);
            tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return {};
        if (qobject_cast<const QCheckBox *>(view) || qobject_cast<const QRadioButton *>(view)) {
            // The label beside the box: the box is a control, measured as an icon elsewhere.
            QStyleOptionButton option;
            // The style needs the widget's state and text to work out where the label lies.
            // Without the narrower area, the box's own colours would be measured as the text's.
            option.initFrom(view);
            option.text = button->text();
            *area = view->style()->subElementRect(qobject_cast<const QCheckBox *>(view)
                                                      ? QStyle::SE_CheckBoxContents
                                                      : QStyle::SE_RadioButtonContents,
                                                  &option, view);
        }
        return button->text();
    }
    if (const auto *edit = qobject_cast<const QLineEdit *>(view)) {
        // Other echo modes draw something else than the text, so a password is neither measured
        // nor quoted in a finding.
        if (edit->echoMode() != QLineEdit::Normal)
            return {};
        return edit->text().isEmpty() ? QString() : edit->text();
    }
    if (const auto *combo = qobject_cast<const QComboBox *>(view))
        return combo->currentText();
    return {};
}

QString describe(const QWidget *view, const QString &text)
{
    QString shown = text.simplified();
    // Cut to 37 characters plus three dots, so a shortened text has exactly 40. A finding then
    // reads like: QLabel#title "Connecting".
    if (shown.size() > 40)
        shown = shown.left(37) + QStringLiteral("...");
    const QString name = view->objectName();
    return QStringLiteral("%1%2 \"%3\"")
        .arg(QString::fromLatin1(view->metaObject()->className()),
             name.isEmpty() ? QString() : QStringLiteral("#") + name, shown);
}

} // namespace

bool onTypeScale(int pixelSize)
{
    // The size must match a role exactly; sizes between two roles do not count.
    for (kv::TextRole role : kv::kTextRoles) {
        if (kv::textRolePixelSize(role) == pixelSize)
            return true;
    }
    return false;
}

Ink inkOf(const QImage &picture, const QRegion &area)
{
    // The caller passes a picture with 32-bit pixels, as the rows are read as QRgb.
    QHash<QRgb, int> counts;
    for (const QRect &rect : area) {
        const QRect clipped = rect.intersected(picture.rect());
        for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            // The alpha byte is forced to opaque, so pixels of one colour are not counted apart by
            // a byte that the format leaves unused.
            for (int x = clipped.left(); x <= clipped.right(); ++x)
                ++counts[row[x] | 0xFF000000u];
        }
    }
    Ink ink;
    // An area wholly outside the picture has no colours; the default ink with ratio 1 comes back,
    // which is no contrast at all.
    if (counts.isEmpty())
        return ink;
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // Between two colours of equal count, the one the hash yields first wins, so the choice of
        // background is then not fixed.
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    ink.background = QColor(background);
    ink.ink = ink.background;
    // A colour against itself has the ratio 1, so an area of a single colour keeps its background
    // as ink.
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = kv::contrastRatio(QColor(it.key()), ink.background);
        if (ratio > best) {
            best = ratio;
            ink.ink = QColor(it.key());
        }
    }
    ink.ratio = best;
    return ink;
}

namespace {

// A paint engine that keeps the texts drawn through it and draws nothing else.
class TextRecorder : public QPaintEngine {
public:
    QList<PaintedText> texts;
    // Set from outside, as an engine is not told which widget is painting. While it is null, texts
    // are dropped.
    QWidget *current = nullptr;

    // Claiming all features makes the painter hand its calls over as they are, instead of
    // emulating some of them, for instance by turning them into pictures.
    TextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // Only changed parts of the state are valid to read, so transform and pen are kept from
        // one update to the next.
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
        if (state.state() & QPaintEngine::DirtyPen)
            m_pen = state.pen().color();
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &,
                   Qt::ImageConversionFlags) override
    {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawRects(const QRect *, int) override {}
    void drawRects(const QRectF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF &point, const QTextItem &item) override
    {
        const QString text = item.text();
        if (!current || text.trimmed().isEmpty())
            return;
        // The point lies on the baseline. At y = 20 with ascent 12 and descent 4, the box reaches
        // from 8 to 24.
        QRectF box(point.x(), point.y() - item.ascent(), item.width(),
                   item.ascent() + item.descent());
        // Only the part the painter's clip lets through (a text drawn twice in two
        // colours, each over its own part of a progress bar).
        if (painter() && painter()->hasClipping())
            box = box.intersected(painter()->clipBoundingRect());
        // The clip is applied before the transform because both clip and box are in the painter's
        // own coordinates; mapRect then moves the result into the root's picture. A text clipped
        // away entirely is not kept.
        if (!box.isEmpty())
            texts << PaintedText{current, text, item.font(), m_pen, m_transform.mapRect(box)};
    }
    Type type() const override { return QPaintEngine::User; }

private:
    QTransform m_transform;
    QColor m_pen;
};

// Stands in for a screen of the root's size at 96 dpi and ratio 1, without any pixels. The fixed
// metrics decide how font sizes turn into pixels, 12 pt into 16 px, and keep the recorded boxes in
// root's coordinates.
class RecordingDevice : public QPaintDevice {
public:
    explicit RecordingDevice(QSize size) : m_size(size) {}
    TextRecorder recorder;
    // Qt asks for the engine through a const function but needs to change it, hence the cast.
    QPaintEngine *paintEngine() const override { return const_cast<TextRecorder *>(&recorder); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }

private:
    QSize m_size;
};

// Notes which view paints while the window is rendered, for the recorder.
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(TextRecorder &recorder) : m_recorder(recorder) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the event before the widget paints, so the recorder knows the view by
        // the time its texts arrive. Returning false lets the painting go ahead.
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            m_recorder.current = static_cast<QWidget *>(watched);
        return false;
    }

private:
    TextRecorder &m_recorder;
};

} // namespace

QList<PaintedText> paintedTexts(QWidget *root)
{
    RecordingDevice device(root->size());
    PaintWatcher watcher(device.recorder);
    // Installed on the application, since the paint events go to root and each of its children. It
    // is removed right after the render, as it refers to a local recorder.
    qApp->installEventFilter(&watcher);
    root->render(&device);
    qApp->removeEventFilter(&watcher);
    QList<PaintedText> result;
    for (const PaintedText &painted : std::as_const(device.recorder.texts)) {
        QRect unused;
        // Views whose text drawnText can read are left out; checkTexts measures them already and
        // would otherwise report them twice.
        if (painted.view && drawnText(painted.view, &unused).isEmpty())
            result << painted;
    }
    return result;
}

QStringList checkTexts(QWidget *root)
{
    const QImage picture = root->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QStringList findings;
    const QList<QWidget *> views = root->findChildren<QWidget *>();
    for (QWidget *view : views) {
        if (!view->isVisible())
            continue;
        QRect area;
        const QString text = drawnText(view, &area);
        if (text.trimmed().isEmpty())
            continue;
        // Only the part that is not covered or cut off by other views.
        const QRegion visible = view->visibleRegion().intersected(area);
        if (visible.isEmpty())
            continue;
        // QFontInfo gives the size really used, also when the font was set in points or replaced
        // by another.
        const int pixels = QFontInfo(view->font()).pixelSize();
        if (!onTypeScale(pixels))
            findings << QStringLiteral("%1: %2 px is not on the type scale")
                            .arg(describe(view, text))
                            .arg(pixels);
        const Ink ink = inkOf(picture, visible.translated(view->mapTo(root, QPoint(0, 0))));
        // Large text, a lone symbol (a glyph that serves as an icon) and the text of a
        // control that does not act (fainter than an active one, yet readable) need 3:1.
        const QString trimmed = text.trimmed();
        const bool symbol = trimmed.size() == 1 && !trimmed[0].isLetterOrNumber();
        // A lone "×" counts as a symbol and needs 3:1, a lone "7" needs 4.5:1 below 18 px. With
        // the slack, 4.49 passes for 4.5 and 4.47 is reported.
        const double needed = pixels >= 18 || symbol || !view->isEnabled() ? 3.0 : 4.5;
        // Two hundredths of slack for the rounding of blended pixels.
        if (ink.ratio + 0.02 < needed)
            findings << QStringLiteral("%1: %2 on %3 is %4:1, below %5:1")
                            .arg(describe(view, text), ink.ink.name(), ink.background.name())
                            .arg(ink.ratio, 0, 'f', 1)
                            .arg(needed, 0, 'f', 1);
    }
    // Texts views paint themselves: the pen's colour against the colour most of the text's
    // box is drawn in.
    for (const PaintedText &painted : paintedTexts(root)) {
        QWidget *view = painted.view;
        if (!view || !view->isVisible())
            continue;
        // A terminal's cells take the terminal's own font, a setting of the session.
        if (view->inherits("kv::TerminalView") ||
            (view->parentWidget() && view->parentWidget()->inherits("kv::TerminalView")))
            continue;
        // The recorded box is already in root's coordinates, so only the view's visible part is
        // moved there before the two are cut.
        const QRect box = painted.box.toAlignedRect().intersected(
            view->visibleRegion().boundingRect().translated(view->mapTo(root, QPoint(0, 0))));
        if (box.isEmpty())
            continue;
        const int pixels = QFontInfo(painted.font).pixelSize();
        const QString trimmed = painted.text.trimmed();
        // A lone letter larger than any text role is a picture (an avatar's initial).
        const bool initial =
            trimmed.size() <= 2 && pixels > kv::textRolePixelSize(kv::TextRole::headline);
        // The exception for initials covers the size alone; their contrast is still checked below.
        if (!onTypeScale(pixels) && !initial)
            findings << QStringLiteral("%1: %2 px is not on the type scale")
                            .arg(describe(view, painted.text))
                            .arg(pixels);
        const QColor background = inkOf(picture, box).background;
        // The pen's colour is used here, not the farthest pixel, since a painted row may hold
        // icons of stronger colour. A half-transparent pen is blended first, as the eye sees the
        // blend.
        const QColor ink = kv::blendOver(painted.pen, background);
        const double ratio = kv::contrastRatio(ink, background);
        const bool symbol = trimmed.size() == 1 && !trimmed[0].isLetterOrNumber();
        const double needed = pixels >= 18 || symbol || !view->isEnabled() ? 3.0 : 4.5;
        if (ratio + 0.02 < needed)
            findings << QStringLiteral("%1: %2 on %3 is %4:1, below %5:1")
                            .arg(describe(view, painted.text), ink.name(), background.name())
                            .arg(ratio, 0, 'f', 1)
                            .arg(needed, 0, 'f', 1);
    }
    // Equal rows of a list give the same line several times, as a line names view and text but no
    // position; one is enough.
    findings.removeDuplicates();
    return findings;
}

} // namespace gallery
