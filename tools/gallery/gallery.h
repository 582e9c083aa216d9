// The view gallery's entries: a name and a builder of the view in a window whose theme is
// already applied. Each file of entries registers itself with KV_GALLERY_ENTRIES.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace kv {
class OverlayDialogManager;
class WindowContext;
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

// The window's global dialog manager, with nothing open, drawing its dialogs over view.
kv::OverlayDialogManager &dialogManagerOver(kv::WindowContext &context, QWidget *view);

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
