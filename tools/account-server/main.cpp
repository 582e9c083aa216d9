// kalvenor-account-server: the account-server fixture as a program, to try accounts by hand.
// Listens on 127.0.0.1 only; the first line it prints is its URL, then one line per request
// (Authorization values and secret body members hidden).
#include "account_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Exits with 2 for a bad port or seed and with 1 when listening fails; otherwise the event loop's
// result is returned.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the account endpoints on 127.0.0.1 from a seed file (see SEED.md)."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("The port; 0 (the default) for a free one."),
         QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("seed"), QStringLiteral("The seed file (default: the demo seed)."),
         QStringLiteral("FILE"), QStringLiteral(KV_ACCOUNT_SERVER_DEMO_SEED)},
        {QStringLiteral("quiet"), QStringLiteral("Print only the URL.")},
    });
    // Ends the program itself for --help or an unknown option.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
    // Checked before the cast to quint16, which would turn 65536 into 0 and so quietly pick a free
    // port. Text such as "abc" or "-1" fails the conversion.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "kalvenor-account-server: --port must be 0 to 65535\n");
        return 2;
    }
    QString error;
    std::optional<accountserver::ServerState> state =
        accountserver::AccountServer::readSeed(parser.value(QStringLiteral("seed")), &error);
    if (!state) {
        std::fprintf(stderr, "kalvenor-account-server: %s\n", qPrintable(error));
        return 2;
    }
    accountserver::AccountServer server(std::move(*state));
    if (server.start(quint16(port)) == 0) {
        std::fprintf(stderr, "kalvenor-account-server: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    std::printf("%s\n", qPrintable(server.url().toString()));
    // Output to a pipe is usually held back in a buffer; without the flush, a script waiting for
    // the URL might not see it.
    std::fflush(stdout);
    if (!parser.isSet(QStringLiteral("quiet"))) {
        // Connecting after start loses no request, since requests are served only once the event
        // loop runs.
        QObject::connect(&server, &accountserver::AccountServer::requestServed, &server,
                         [](const accountserver::LoggedRequest &request, int status) {
                             std::printf("%s\n", qPrintable(request.printable(status)));
                             std::fflush(stdout);
                         });
    }
    return app.exec();
}
