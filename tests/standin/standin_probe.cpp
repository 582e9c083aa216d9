// A second process of the stand-in core, for tests of what the core shares between the
// processes of one user. Links the stand-in library and calls it through the C interface,
// as the program does.
//
//   standin_probe '["mainSetOption","key","value"]' '["mainGetOptionSync","key"]' ...
//
// Each argument is one call: a JSON list of the operation's name and its arguments. The
// operations it can call are those whose arguments are all texts (up to three) or one text
// list (given as a JSON list). It prints one line per call: the compact JSON of the result
// (null for nothing), or {"error": message} when the call failed. The argument --wait
// waits for a line on standard input before the next call. Exit status 2 for an argument
// it cannot call.
#include "core_fixture.h"
#include "kalvenor_core.h"
#include "operation_table.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <dlfcn.h>

#include <cstdio>
#include <string>

using namespace corefixture;
using kv::ops::Mode;
using kv::ops::Type;

namespace {

using Text = wire_uint_8_list *;

void print(const QJsonValue &value)
{
    const QByteArray line =
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

QJsonValue resultOf(const QVariant &value)
{
    return QJsonValue::fromVariant(value);
}

int64_t g_nextPort = (int64_t(1) << 32) | 1;

// Waits for the reply of an asynchronous call on port and prints it.
void printReply(int64_t port)
{
    for (const Posted &p : takeMessages(1)) {
        if (p.port != port)
            continue;
        const QVariantList record = p.message.toList();
        if (record.value(0).toInt() == 0)
            print(resultOf(record.value(1)));
        else
            print(QJsonObject{{QStringLiteral("error"), record.value(2).toString()}});
        return;
    }
    print(QJsonObject{{QStringLiteral("error"), QStringLiteral("no reply")}});
}

bool call(const QJsonArray &request)
{
    const std::string name = request.at(0).toString().toStdString();
    const kv::ops::Operation *op = kv::ops::findOperation(name);
    if (!op || op->mode == Mode::Stream)
        return false;
    void *symbol = dlsym(RTLD_DEFAULT, std::string(op->symbol).c_str());
    if (!symbol)
        return false;
    const bool async = op->mode == Mode::Async;
    const int64_t port = g_nextPort++;

    if (op->args.size() == 1 && op->args[0].type == Type::TextList) {
        const QJsonArray items = request.at(1).toArray();
        wire_StringList *list = new_StringList_0(int32_t(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i)
            list->ptr[i] = text(items.at(i).toString().toUtf8());
        if (!async)
            return false;
        reinterpret_cast<void (*)(int64_t, wire_StringList *)>(symbol)(port, list);
        printReply(port);
        return true;
    }

    for (const kv::ops::Arg &arg : op->args) {
        if (arg.type != Type::Text)
            return false;
    }
    const qsizetype n = qsizetype(op->args.size());
    if (n > 3 || request.size() != n + 1)
        return false;
    Text a[3] = {};
    for (qsizetype i = 0; i < n; ++i)
        a[i] = text(request.at(i + 1).toString().toUtf8());
    if (async) {
        switch (n) {
        case 0:
            reinterpret_cast<void (*)(int64_t)>(symbol)(port);
            break;
        case 1:
            reinterpret_cast<void (*)(int64_t, Text)>(symbol)(port, a[0]);
            break;
        case 2:
            reinterpret_cast<void (*)(int64_t, Text, Text)>(symbol)(port, a[0], a[1]);
            break;
        default:
            reinterpret_cast<void (*)(int64_t, Text, Text, Text)>(symbol)(port, a[0], a[1], a[2]);
            break;
        }
        printReply(port);
        return true;
    }
    WireSyncReturn record = nullptr;
    switch (n) {
    case 0:
        record = reinterpret_cast<WireSyncReturn (*)()>(symbol)();
        break;
    case 1:
        record = reinterpret_cast<WireSyncReturn (*)(Text)>(symbol)(a[0]);
        break;
    case 2:
        record = reinterpret_cast<WireSyncReturn (*)(Text, Text)>(symbol)(a[0], a[1]);
        break;
    default:
        record = reinterpret_cast<WireSyncReturn (*)(Text, Text, Text)>(symbol)(a[0], a[1], a[2]);
        break;
    }
    const QVariantList result = syncResult(record).toList();
    if (result.value(1).toBool())
        print(resultOf(result.value(0)));
    else
        print(QJsonObject{{QStringLiteral("error"), result.value(0).toString()}});
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    store_vesk_post_cobject(&recordPost);
    const QStringList args = app.arguments().mid(1);
    for (const QString &arg : args) {
        if (arg == QStringLiteral("--wait")) {
            char line[16];
            if (!std::fgets(line, sizeof line, stdin))
                return 2;
            continue;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(arg.toUtf8());
        if (!doc.isArray() || !call(doc.array())) {
            std::fprintf(stderr, "standin_probe: cannot call %s\n", qPrintable(arg));
            return 2;
        }
    }
    return 0;
}
