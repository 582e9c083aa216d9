// Chat messages as the core sends them to a connection-manager window ("chat_server_mode"
// with the connection's id, "chat_client_mode"): a message is kept whole, as sent, or not
// at all; an event that is not one is refused without a trace in the conversations.
#include "fuzz_support.h"
#include "models/session/chat_model.h"
#include "models/session/model.h"
#include "models/window/window_context.h"

#include <QSet>

#include <exception>

namespace {

kv::WindowContext *g_context = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_context = fuzz::startWindow(kv::DesktopType::cm, QStringLiteral("cm"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QJsonArray events = fuzz::jsonEvents(data, size);
    if (events.isEmpty())
        return 0;
    auto ffi = std::make_unique<kv::FFI>(*g_context);
    QSet<QString> sent;
    for (const QJsonValue &value : events) {
        const QJsonObject event = value.toObject();
        sent.insert(event.value(QStringLiteral("text")).toString());
        try {
            QCoro::waitFor(ffi->ffiModel().handleEvent(event, ffi->sessionId(), QString()));
        } catch (const std::exception &) {
            // refused
        }
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    for (const auto &[key, body] : ffi->chatModel().conversations()) {
        for (const kv::ChatMessage &message : body.chatMessages)
            fuzz::check(sent.contains(message.text), "a kept message is not one that was sent");
    }
    return 0;
}
