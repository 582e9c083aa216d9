// Links of the program's scheme and launch arguments: the link parser, its query, the launch
// commands a link asks for, their reading in a window (what would open is dropped with the
// window), and the entry dispatch of a process's arguments.
#include "app/entry_dispatch.h"
#include "fuzz_support.h"
#include "models/window/uni_links.h"
#include "models/window/window_context.h"
#include "models/window/window_setup.h"
#include "platform/window_manager.h"
#include "utils/redact.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const QString input = fuzz::text(data, size);

    if (const std::optional<kv::UriLink> link = kv::UriLink::parse(input)) {
        link->queryParameters();
        kv::urlLinkToCmdArgs(*link);
    }

    // The same input as a process's arguments, one a line.
    const QStringList args = input.split(u'\n');
    const kv::LaunchDecision decision = kv::decideLaunch(args);
    if (decision.start == kv::LaunchDecision::Start::SessionWindow)
        fuzz::check(decision.windowId.has_value(), "a session window without a window id");

    // The same arguments in a process's argument memory: overwriting their secrets keeps
    // every argument's length, and leaves nothing after an option with a secret name
    // ("--password", "--switch_uuid" ...).
    std::vector<QByteArray> memory;
    for (const QString &arg : args)
        memory.push_back(arg.toUtf8());
    std::vector<char *> argv{nullptr};
    for (QByteArray &arg : memory)
        argv.push_back(arg.data());
    kv::scrubSecretArguments(int(argv.size()), argv.data());
    for (std::size_t i = 0; i < memory.size(); ++i) {
        // An argument as the process has it: up to its first NUL.
        const QByteArray given = args.at(qsizetype(i)).toUtf8();
        fuzz::check(std::strlen(argv[i + 1]) == std::strlen(given.constData()),
                    "an argument changed its length");
        const QString arg = QString::fromUtf8(given.constData());
        if (arg.startsWith(u"--") && !arg.contains(u'=') && kv::isSecretName(arg.mid(2)) &&
            i + 1 < memory.size()) {
            const char *secret = argv[i + 2];
            fuzz::check(std::count(secret, secret + std::strlen(secret), '*') ==
                            std::ptrdiff_t(std::strlen(secret)),
                        "a password was left");
        }
    }

    // A window without a core reads the link and the arguments; the session it would open
    // on a later turn goes with the window.
    const auto window = kv::makeWindowContext();
    kv::WindowContext &context = *window;
    context.setWindowManager(std::make_shared<kv::RecordingWindowManager>());
    kv::UriLinkInput link;
    link.uriString = input;
    kv::handleUriLink(context, link);
    kv::handleUriLink(context, args);
    return 0;
}
