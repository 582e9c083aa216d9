// The view gallery's entries: a name and a builder of the view in a window whose theme is
// already applied. Each file of entries registers itself with KV_GALLERY_ENTRIES.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

namespace kv {
class OverlayDialogManager;
class WindowContext;
enum class ThemeMode;
} // namespace kv

namespace gallery {

struct Entry {
    QString name;
    // The size of the view's window.
    QSize size;
    std::function<QWidget *(kv::WindowContext &context, QWidget *parent)> build;
    // Called after the view was built and shown, before the picture is taken (to show a
    // toast over it, for example).
    std::function<void(kv::WindowContext &context, QWidget *view)> afterShown = {};
};

QList<Entry> &entries();
// The entry of that name, or null.
const Entry *entryNamed(const QString &name);

// The window's global dialog manager, with nothing open, drawing its dialogs over view.
kv::OverlayDialogManager &dialogManagerOver(kv::WindowContext &context, QWidget *view);

// A text a view gets from outside (a peer, the core, a plugin, the account server). As it is,
// unless hostile texts are on: then markup stands in front of it that, read as markup, would
// draw a picture of the marker colour, bold text and a link in that colour.
QString outside(const QString &text);
// Turns hostile texts on or off (off at start); the picture is written to directory.
void setHostileTexts(bool on, const QString &directory = {});
bool hostileTexts();
// The colour of the hostile texts' picture and of their bold text and link.
inline constexpr QRgb kMarkupMarker = 0xFFFF00FF;
// The pixels of the picture of root in the marker's colour, outside the views that show
// every colour by design (a colour picker).
int markerPixels(QWidget *root, const QImage &picture);

// Lets queued work (core replies, layouts, timers) run for a moment.
void settle(int ms);
// Lets the remote-control session with the simulated peer 123456789 in the window's tabs run
// until its first frame is shown, and with qualityMonitor until the quality figures are
// shown over it too.
void waitForSession(kv::WindowContext &context, bool qualityMonitor);
// Gives the stand-in core the gallery's scenario (a build that shows the preset-password
// warning, printers, a few recent peers) in its home: the one the environment names, else
// fallbackHome; a scenario the environment names stays. languageFile: a scenario file whose
// "languages", "translations" and "initial" go into the gallery's scenario, so that the
// views are shown in its language.
void useGalleryHome(const QString &fallbackHome, const QString &languageFile = {});
// The main window's context, started as the program starts it.
std::shared_ptr<kv::WindowContext> startWindow();
// The entry's view built and shown in a window of the theme `built`, then switched to
// `shown` when that differs (a theme change in an open window).
std::unique_ptr<QWidget> showEntry(kv::WindowContext &context, const Entry &entry,
                                   kv::ThemeMode built, kv::ThemeMode shown);
QImage render(kv::WindowContext &context, const Entry &entry, kv::ThemeMode built,
              kv::ThemeMode shown);

// Whether a text size (pixels) is one of the type scale's.
bool onTypeScale(int pixelSize);
// What a text looks like in a picture: the commonest colour of the area is its background,
// the colour farthest from it (by contrast) its ink.
struct Ink {
    QColor background;
    QColor ink;
    double ratio = 1;
};
Ink inkOf(const QImage &picture, const QRegion &area);
// A text a view paints itself (a delegate's rows, a card's lines): where it is drawn in the
// root's picture, in which font and with which pen, and the view that painted it.
struct PaintedText {
    QPointer<QWidget> view;
    QString text;
    QFont font;
    QColor pen;
    QRectF box;
};
// The texts the views of the shown window paint themselves, beyond the labels, buttons and
// fields whose texts checkTexts reads from the views.
QList<PaintedText> paintedTexts(QWidget *root);
// The texts the shown window draws that are off the type scale or below legibility (4.5:1,
// 3:1 from 18 px and for the texts of disabled views), one line each, painted texts
// included.
QStringList checkTexts(QWidget *root);

struct Registration {
    explicit Registration(std::function<void(QList<Entry> &)> add) { add(entries()); }
};

} // namespace gallery

#define KV_GALLERY_CONCAT2(a, b) a##b
#define KV_GALLERY_CONCAT(a, b) KV_GALLERY_CONCAT2(a, b)
// KV_GALLERY_ENTRIES(list) { list << gallery::Entry{...}; }
#define KV_GALLERY_ENTRIES(list)                                                                   \
    static void KV_GALLERY_CONCAT(galleryAdd, __LINE__)(QList<gallery::Entry> & list);             \
    static const gallery::Registration KV_GALLERY_CONCAT(galleryRegistration, __LINE__)(           \
        &KV_GALLERY_CONCAT(galleryAdd, __LINE__));                                                 \
    static void KV_GALLERY_CONCAT(galleryAdd, __LINE__)(QList<gallery::Entry> & list)
