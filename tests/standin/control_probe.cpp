// A process of its own with the stand-in core loaded, for the tests of what crosses
// processes. "control_probe listen APP" opens a global stream of app kind APP, prints
// "ready" and then every message posted to it as a JSON line, until its input closes.
// "control_probe send URL" passes a link with sendUrlScheme and prints the reply.
#include "core_fixture.h"
#include "kalvenor_core_ops.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

namespace {

constexpr int64_t kStreamPort = (int64_t(1) << 32) | 1;
constexpr int64_t kCallPort = (int64_t(1) << 32) | 2;

std::mutex g_mutex;
std::condition_variable g_replied;
bool g_reply = false;

void printLine(const QByteArray &line)
{
    std::lock_guard lock(g_mutex);
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

bool probePost(int64_t port, const KvCObject *message)
{
    const QVariant value = corefixture::fromCObject(message);
    const QJsonArray json = QJsonArray::fromVariantList(value.toList());
    if (port == kStreamPort) {
        printLine(QJsonDocument(json).toJson(QJsonDocument::Compact));
    } else {
        printLine("reply " + QJsonDocument(json).toJson(QJsonDocument::Compact));
        std::lock_guard lock(g_mutex);
        g_reply = true;
        g_replied.notify_all();
    }
    return true;
}

void waitForReply()
{
    std::unique_lock lock(g_mutex);
    g_replied.wait(lock, [] { return g_reply; });
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    store_vesk_post_cobject(&probePost);
    if (args[1] == QLatin1String("send")) {
        wire_send_url_scheme(kCallPort, corefixture::text(args[2].toUtf8()));
        waitForReply();
        return 0;
    }
    wire_start_global_event_stream(kStreamPort, corefixture::text(args[2].toUtf8()));
    // Calls are answered in order: once this one is, the stream is open.
    wire_main_get_app_name(kCallPort);
    waitForReply();
    printLine("ready");
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
