#include "relay_http.h"

#include "scenario.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <cstdlib>
#include <mutex>

namespace standin::relay {

namespace {

// A request that takes longer than this counts as failed.
constexpr int kTransferTimeoutMs = 30000;

struct Entry {
    quint64 generation = 0;
    bool done = false;
    QVariant answer; // once done: the answer text, or null for a failure
};

// The thread that makes the requests, with its own event loop and network manager.
class RelayThread : public QThread {
public:
    RelayThread()
    {
        m_context = new QObject;
        m_context->moveToThread(this);
        start();
    }

    QObject *context() const { return m_context; }
    // Valid on this thread only, once it runs.
    QNetworkAccessManager *manager() const { return m_manager; }

protected:
    void run() override
    {
        QNetworkAccessManager manager;
        // Straight to this machine: no proxy of the environment, no redirect elsewhere.
        manager.setProxy(QNetworkProxy::NoProxy);
        manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager = &manager;
        exec();
        m_manager = nullptr;
        delete m_context;
    }

private:
    QObject *m_context;
    QNetworkAccessManager *m_manager = nullptr;
};

struct Relay {
    std::mutex mutex;
    RelayThread *thread = nullptr;
    bool stopped = false;
    quint64 generation = 0;
    QHash<QString, Entry> entries;
};

Relay &relay()
{
    static Relay *r = new Relay; // lives for the whole process
    return *r;
}

void stopAtExit()
{
    shutdown();
}

// Called with the relay's mutex held.
RelayThread *relayThread(Relay &r)
{
    if (r.stopped || !QCoreApplication::instance())
        return nullptr;
    if (!r.thread) {
        r.thread = new RelayThread;
        // The thread must end before the application object and Qt's statics go away.
        qAddPostRoutine(stopAtExit);
        std::atexit(stopAtExit);
    }
    return r.thread;
}

void finish(const QString &url, quint64 generation, const QVariant &answer)
{
    Relay &r = relay();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.find(url);
    // A later request to the same URL replaced this one: its answer is dropped.
    if (it == r.entries.end() || it->generation != generation)
        return;
    it->done = true;
    it->answer = answer;
}

// The answer as the core gives it; the body is text in the charset the reply names
// (UTF-8 when it names none), so encoding it again in that charset gives the bytes back.
QVariant answerOf(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return QVariant(); // no HTTP answer at all
    QJsonObject headers;
    QString contentType;
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        const QString key = QString::fromLatin1(name).toLower();
        headers.insert(key, QString::fromLatin1(value));
        if (key == u"content-type")
            contentType = QString::fromLatin1(value).toLower();
    }
    const QByteArray bytes = reply->readAll();
    const bool latin1 = contentType.contains(QStringLiteral("charset=iso-8859-1")) ||
                        contentType.contains(QStringLiteral("charset=latin1")) ||
                        contentType.contains(QStringLiteral("charset=\"iso-8859-1\""));
    const QString body = latin1 ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
    return jsonText(QJsonObject{{QStringLiteral("status_code"), status.toInt()},
                                {QStringLiteral("headers"), headers},
                                {QStringLiteral("body"), body}});
}

} // namespace

bool isLoopback(const QUrl &url)
{
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return false;
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

bool start(const QString &url, const QString &method, const QVariant &body, const QString &headers)
{
    const QUrl target(url);
    if (!isLoopback(target))
        return false;
    Relay &r = relay();
    quint64 generation = 0;
    RelayThread *thread = nullptr;
    {
        std::lock_guard lock(r.mutex);
        thread = relayThread(r);
        if (!thread)
            return false;
        generation = ++r.generation;
        r.entries.insert(url, Entry{generation, false, {}});
    }
    const QJsonObject headerObject = QJsonDocument::fromJson(headers.toUtf8()).object();
    const QByteArray verb = method.toUpper().toLatin1();
    const QByteArray payload = body.isNull() ? QByteArray() : body.toString().toUtf8();
    QMetaObject::invokeMethod(
        thread->context(),
        [thread, url, target, generation, headerObject, verb, payload] {
            QNetworkRequest request(target);
            request.setTransferTimeout(kTransferTimeoutMs);
            for (auto it = headerObject.begin(); it != headerObject.end(); ++it)
                request.setRawHeader(it.key().toLatin1(), it->toString().toUtf8());
            QNetworkReply *reply = thread->manager()->sendCustomRequest(request, verb, payload);
            QObject::connect(reply, &QNetworkReply::finished, reply, [reply, url, generation] {
                finish(url, generation, answerOf(reply));
                reply->deleteLater();
            });
        },
        Qt::QueuedConnection);
    return true;
}

void forget(const QString &url)
{
    Relay &r = relay();
    std::lock_guard lock(r.mutex);
    r.entries.remove(url);
}

std::optional<QVariant> status(const QString &url)
{
    Relay &r = relay();
    std::lock_guard lock(r.mutex);
    auto it = r.entries.constFind(url);
    if (it == r.entries.cend())
        return std::nullopt;
    if (!it->done)
        return QVariant(QStringLiteral(" "));
    return it->answer;
}

void shutdown()
{
    Relay &r = relay();
    RelayThread *thread = nullptr;
    {
        std::lock_guard lock(r.mutex);
        r.stopped = true;
        std::swap(thread, r.thread);
        // What still runs will never be answered.
        for (Entry &entry : r.entries) {
            if (!entry.done) {
                entry.done = true;
                entry.answer = QVariant();
            }
        }
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace standin::relay
