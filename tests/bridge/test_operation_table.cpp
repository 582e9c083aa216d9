// Holds the operation table to the facts the core's interface is known by, so that a
// mistyped row (a wrong mode, result, argument kind or symbol) fails here.
#include "operation_table.h"

#include <QMap>
#include <QSet>
#include <QTest>

using namespace kv::ops;

namespace {

QString str(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString snakeSymbol(std::string_view name)
{
    QString out = QStringLiteral("wire_");
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            out += u'_';
            out += QChar(c - 'A' + 'a');
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// The operations that take an argument of this type word.
QSet<QString> operationsWithArg(Type type)
{
    QSet<QString> names;
    for (const Operation &op : operations()) {
        for (const Arg &arg : op.args) {
            if (arg.type == type)
                names.insert(str(op.name));
        }
    }
    return names;
}

} // namespace

class TestOperationTable : public QObject {
    Q_OBJECT

private slots:
    // The modes of the table and the result kinds of every operation go through the real
    // stand-in, row by row, in tests/bridge/test_bridge_standin.cpp.

    void rareArgumentKinds_data()
    {
        QTest::addColumn<Type>("type");
        QTest::addColumn<QStringList>("operations");
        QTest::newRow("text?") << Type::OptText << QStringList{"mainHttpRequest", "sessionAddSync"};
        QTest::newRow("bytes") << Type::Bytes << QStringList{"pluginEvent"};
        QTest::newRow("text list") << Type::TextList << QStringList{"mainStoreFav", "queryOnlines"};
        QTest::newRow("i32 list") << Type::I32List
                                  << QStringList{"sessionSwitchDisplay", "sessionStartWithDisplays",
                                                 "sessionAddExistedSync"};
        QTest::newRow("u32") << Type::U32
                             << QStringList{"sessionOpenTerminal", "sessionResizeTerminal"};
        QTest::newRow("u64") << Type::U64 << QStringList{"mainTestWallpaper"};
        QTest::newRow("i64") << Type::I64 << QStringList{};
        QTest::newRow("f64") << Type::F64 << QStringList{};
    }

    void rareArgumentKinds()
    {
        QFETCH(Type, type);
        QFETCH(QStringList, operations);
        QCOMPARE(operationsWithArg(type), QSet<QString>(operations.begin(), operations.end()));
    }

    void symbols()
    {
        const QMap<QString, QString> exceptions = {
            {"mainGenerate2Fa", "wire_main_generate2fa"},
            {"mainVerify2Fa", "wire_main_verify2fa"},
            {"mainHasValid2FaSync", "wire_main_has_valid_2fa_sync"},
            {"sessionSend2Fa", "wire_session_send2fa"},
        };
        QSet<QString> names, symbols;
        for (const Operation &op : operations()) {
            const QString name = str(op.name);
            const QString expected = exceptions.value(name, snakeSymbol(op.name));
            QCOMPARE(str(op.symbol), expected);
            QCOMPARE(str(op.debugName()), expected.mid(5));
            names.insert(name);
            symbols.insert(str(op.symbol));
            QCOMPARE(findOperation(op.name), &op);
        }
        // Names and symbols are unique.
        QCOMPARE(std::size_t(names.size()), operations().size());
        QCOMPARE(std::size_t(symbols.size()), operations().size());
        QCOMPARE(findOperation("noSuchOperation"), nullptr);
        QCOMPARE(str(findOperation("cmLoginRes")->debugName()), QStringLiteral("cm_login_res"));
    }

    // The name does not tell the mode: these names end in "Sync", yet their calls are
    // asynchronous (their callers await them).
    void syncSuffixIsNoGuide()
    {
        QStringList asyncSync;
        for (const Operation &op : operations()) {
            const bool named = str(op.name).endsWith(QStringLiteral("Sync"));
            if (named && op.mode == Mode::Async)
                asyncSync << str(op.name);
        }
        QCOMPARE(asyncSync,
                 (QStringList{"sessionReadLocalDirSync", "sessionReadLocalEmptyDirsRecursiveSync",
                              "sessionReadRemoteEmptyDirsRecursiveSync"}));
    }

    // Every operation that takes a session id takes it first, but two.
    void sessionIdComesFirst()
    {
        QStringList later;
        for (const Operation &op : operations()) {
            for (std::size_t i = 1; i < op.args.size(); ++i) {
                if (op.args[i].type == Type::SessionId)
                    later << str(op.name);
            }
        }
        QCOMPARE(later, (QStringList{"sessionAddExistedSync", "sessionSwitchDisplay"}));
        const Operation *add = findOperation("sessionAddSync");
        QVERIFY(add);
        QCOMPARE(add->args.size(), std::size_t(12));
        QCOMPARE(str(add->args.back().name), QStringLiteral("connToken"));
        QCOMPARE(add->args.back().type, Type::OptText);
    }
};

QTEST_APPLESS_MAIN(TestOperationTable)
#include "test_operation_table.moc"
