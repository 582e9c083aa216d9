// What the fuzz targets share: the input as text, and an application object for the targets
// that need one.
#pragma once

#include "app/app.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace fuzz {

inline QByteArray bytes(const uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input read as UTF-8 (malformed sequences become U+FFFD, as everywhere outside text
// enters).
inline QString text(const uint8_t *data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input as a JSON list of events: an object alone is a list of one; anything else none.
inline QJsonArray jsonEvents(const uint8_t *data, std::size_t size)
{
    const QJsonDocument doc = QJsonDocument::fromJson(bytes(data, size));
    if (doc.isObject())
        return QJsonArray{doc.object()};
    return doc.array();
}

// An offscreen application object, made once.
inline void application()
{
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A window's context that stays to the end of the process, as the targets' windows do.
inline kv::WindowContext *lastingContext()
{
    // Kept through a static pointer, so that the leak checker sees them held to the end.
    static auto *kept = new std::vector<std::shared_ptr<kv::WindowContext>>;
    kept->push_back(kv::makeWindowContext());
    return kept->back().get();
}

// A window of the given kind started against the stand-in core (targets linked with it),
// with a home of its own; made once per process.
inline kv::WindowContext *startWindow(kv::DesktopType type, const QString &name)
{
    static QTemporaryDir home;
    qputenv("KALVENOR_STANDIN_HOME", QFile::encodeName(home.path()));
    application();
    kv::WindowContext *context = lastingContext();
    context->setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    context->currentDesktopType = type;
    QCoro::waitFor(kv::initEnv(*context, name));
    return context;
}

// A property of the code that an input broke: reported as a crash, with the reason.
inline void check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace fuzz
