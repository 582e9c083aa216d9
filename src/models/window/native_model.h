// PlatformFFI: the window's owner of the core connection. It opens the core in the host
// process, builds the window's bridge object, listens to the window's global event stream
// and routes its events to the handlers registered by name, and serves the frame fetch and
// the translation of user-visible texts. One per window, owned by its WindowContext.
#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class KalvenorImpl;

namespace kv {

class WindowContext;
class WindowRuntime;

class PlatformFFI : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<QCoro::Task<>(QJsonObject event)>;
    using EventCallback = std::function<QCoro::Task<>(QJsonObject event)>;
    using SymbolLookup = std::function<void *(const char *name)>; // empty: the process's own
    using FrameFunction = const uint8_t *(*)(const char *sessionIdText, int32_t display);

    // The machine's facts as the platform reports them; replaceable for tests. A provider
    // signals failure by throwing std::exception.
    struct Platform {
        std::function<QString()> documentsDirectory;
        std::function<QString()> computerName;
        std::function<std::optional<QString>()> systemGuid;
        std::function<QString()> localeName;
    };

    explicit PlatformFFI(WindowContext &context);
    ~PlatformFFI() override;

    // Where symbols are looked up (default: the process's own symbols) and where machine
    // facts come from. Set before init.
    void setSymbolLookup(SymbolLookup lookup) { m_lookup = std::move(lookup); }
    void setPlatform(Platform platform) { m_platform = std::move(platform); }

    // Opens the core and initialises it for this window's app kind; failures are logged and
    // start-up goes on.
    QCoro::Task<> init(QString appType);

    const QString &appType() const { return m_appType; }
    bool isMain() const { return m_appType == u"main"; }
    const QString &documentsDirectory() const { return m_dir; }
    KalvenorImpl *ffiBind() const { return m_ffiBind.get(); }
    WindowRuntime &runtime() { return *m_runtime; }

    // Translation through the core, in the system's locale (read once).
    QString translate(const QString &name, const QString &locale);
    QString localeName();
    // How a text that this window made came about: translated from a source text, or joined
    // from pieces (composeText), each of which may have come about in either way itself. A
    // language change makes such a text anew and leaves every other text alone.
    //
    // A text is known by its characters' buffer, which Qt's implicitly shared copies keep
    // (the copy a label, a button, a tooltip or a title holds), not by its characters: a text
    // with the same characters from elsewhere (a file name, a peer's alias) is not one this
    // window made. The buffers stay held while the texts are known; a text held nowhere else
    // is forgotten.
    struct TextOrigin {
        bool composed = false;
        QString source;     // the text translated (not composed)
        QStringList pieces; // the pieces joined (composed)
    };
    std::optional<TextOrigin> originOf(const QString &shown) const;
    void rememberTranslation(const QString &shown, const QString &source);
    void rememberComposition(const QString &shown, const QStringList &pieces);

    // Frame fetch of a remote session: the frame is read in place, never copied.
    qint64 getRgbaSize(const QUuid &sessionId, int display);
    std::optional<QByteArrayView> getRgba(const QUuid &sessionId, int display, qsizetype length);
    void nextRgba(const QUuid &sessionId, int display);
    void registerPixelbufferTexture(const QUuid &sessionId, int display, quint64 pointer);
    void registerGpuTexture(const QUuid &sessionId, int display, quint64 pointer);

    // Native method calls are not offered on this platform: always false.
    QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

    // Global event routing.
    bool registerEventHandler(const QString &eventName, const QString &handlerKey,
                              EventHandler handler, bool replace = false);
    QCoro::Task<bool> tryHandle(QJsonObject event);
    // Events that no handler took and that came before any callback was set (the stream
    // starts before the window sets its callback) are kept, and go to the first callback in
    // their order.
    void setEventCallback(EventCallback callback);
    bool hasEventCallback() const { return bool(m_eventCallback); }
    // Handles one item of the global stream (a JSON object text) in a task of its own.
    void handleGlobalEvent(const QString &text);
    // Whether the window's global event stream failed: no event of the core reaches it.
    bool globalStreamFailed() const { return m_globalStreamFailed; }

signals:
    // The global event stream failed (logged once).
    void globalStreamEnded();

private:
    void startListenEvent();
    QCoro::Task<> routeEvent(QString text);

    WindowContext &m_context;
    std::unique_ptr<WindowRuntime> m_runtime;
    std::unique_ptr<KalvenorImpl> m_ffiBind;
    SymbolLookup m_lookup;
    Platform m_platform;
    QString m_appType;
    QString m_dir;
    std::optional<QString> m_localeName;
    void remember(const QString &shown, TextOrigin origin);
    struct KnownText {
        QString shown; // holds the buffer the text is known by
        TextOrigin origin;
    };
    QHash<const QChar *, KnownText> m_origins;
    qsizetype m_forgetAt = 256; // the number of known texts at which unheld ones are forgotten
    FrameFunction m_frameFunction = nullptr;

    struct Handler {
        QString key;
        EventHandler handler;
    };
    // Event name → handlers in registration order.
    std::vector<std::pair<QString, std::vector<Handler>>> m_handlers;
    EventCallback m_eventCallback;
    // Events kept until a callback is set; the oldest go first past this many.
    static constexpr qsizetype kMaxEarlyEvents = 256;
    QList<QJsonObject> m_earlyEvents;
    bool m_earlyEventsDropped = false;
    std::shared_ptr<void> m_globalStream;
    bool m_globalStreamFailed = false;
};

// The translation of a user-visible text: a text that starts with "Failed to" and holds
// ": " is translated piece by piece.
QString translate(WindowContext &context, const QString &text);
// The pieces joined into one text that a language change joins anew, each piece translated
// anew where this window made it through translate (or composed it so) and kept where not
// (data, punctuation): composeText(context, {translate(context, "Rename"), " ", name}).
QString composeText(WindowContext &context, const QStringList &pieces);
// A translation key kept in a table for a later translate(): the key unchanged, named as one
// for the check that every key shown has a text.
template <typename Key>
constexpr Key textKey(Key key)
{
    return key;
}

} // namespace kv
