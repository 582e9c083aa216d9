// The server-configuration text that the user imports (the clipboard's): decoding, and the
// round trip of whatever decodes.
#include "fuzz_support.h"
#include "models/settings/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString input = fuzz::text(data, size);
    QString error;
    const std::optional<kv::ServerConfig> config = kv::ServerConfig::decode(input, &error);
    if (!config) {
        fuzz::check(!error.isEmpty(), "a refused text without a reason");
        return 0;
    }
    // What decodes exports to a text that decodes to its trimmed values.
    const kv::ServerConfig trimmed = kv::ServerConfig::make(config->idServer, config->relayServer,
                                                            config->apiServer, config->key);
    const std::optional<kv::ServerConfig> back = kv::ServerConfig::decode(trimmed.encode());
    fuzz::check(back.has_value(), "an exported text does not decode");
    fuzz::check(*back == trimmed, "an exported text decodes to other values");
    return 0;
}
