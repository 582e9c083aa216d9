// The connection manager's client records as the core sends them: a record is refused as a
// whole or read whole, and what is read writes back to a record that reads the same.
#include "fuzz_support.h"
#include "models/cm/cm_client.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    for (const QJsonValue &value : fuzz::jsonEvents(data, size)) {
        kv::Client client;
        try {
            client = kv::Client::fromJson(value.toObject());
        } catch (const std::exception &) {
            continue; // refused
        }
        const QJsonObject written = client.toJson();
        kv::Client again;
        try {
            again = kv::Client::fromJson(written);
        } catch (const std::exception &) {
            fuzz::check(false, "a written record is refused");
        }
        fuzz::check(again.toJson() == written, "a record changes when written and read");
        fuzz::check(QJsonDocument::fromJson(client.toJsonText().toUtf8()).object() == written,
                    "the record's text is not its JSON");
    }
    return 0;
}
