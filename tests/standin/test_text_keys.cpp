// Every translation key that the window layer's sources hand to translate (directly, through
// its wrappers, or from a table marked with textKey) reads as English from the stand-in:
// none reaches the user as the key itself.
#include "english_texts.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

namespace {

// The functions that translate the texts given to them, and the marker of table keys.
const QRegularExpression
    kCall(QStringLiteral("\\b(translate|tr|trOf|t|textKey|dialogButton)\\s*\\("));
// A string literal, escaped quotes included.
const QRegularExpression kLiteral(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));

// The end of the argument list that starts at `from` (just after its opening parenthesis).
qsizetype argumentsEnd(const QString &text, qsizetype from)
{
    int depth = 1;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            for (++i; i < text.size() && text[i] != u'"'; ++i) {
                if (text[i] == u'\\')
                    ++i;
            }
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            return i;
        }
    }
    return text.size();
}

// A text written as a key, not as English: "config_acc", "wrong-2fa-code", "ScrollAuto".
bool looksLikeKey(const QString &text)
{
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z0-9_.{}-]+$"));
    static const QRegularExpression innerCapital(QStringLiteral("[a-z][A-Z]"));
    if (!identifier.match(text).hasMatch())
        return false;
    return text.contains(u'_') || (text[0].isLower() && text.contains(u'-')) ||
           innerCapital.match(text).hasMatch();
}

// Key -> the first place it is handed over.
QMap<QString, QString> collectKeys(const QString &root)
{
    QMap<QString, QString> keys;
    QDirIterator files(root, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto call = kCall.globalMatch(text); call.hasNext();) {
            const QRegularExpressionMatch match = call.next();
            const qsizetype begin = match.capturedEnd();
            const QString arguments = text.mid(begin, argumentsEnd(text, begin) - begin);
            for (auto literal = kLiteral.globalMatch(arguments); literal.hasNext();) {
                const QString key = literal.next().captured(1);
                // Pieces of a key put together at run time ("printer-{" + name + "}-tip").
                if (key.isEmpty() || key.startsWith(u'}') || key.endsWith(u'{'))
                    continue;
                if (!keys.contains(key))
                    keys.insert(key, QDir(root).relativeFilePath(path));
            }
        }
    }
    return keys;
}

} // namespace

class TestTextKeys : public QObject {
    Q_OBJECT

private slots:
    void everyKeyReadsAsEnglish()
    {
        const QMap<QString, QString> keys = collectKeys(QStringLiteral(KV_SOURCE_DIR "/src"));
        // The collector finds the keys of each way they are handed over: a direct call, a
        // wrapper, a table marked as keys.
        for (const char *known : {"powered_by_me", "whitelist_sep", "swap-left-right-mouse",
                                  "JumpLink", "config_acc", "ScrollAuto"})
            QVERIFY2(keys.contains(QLatin1String(known)), known);
        QStringList raw;
        for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
            if (looksLikeKey(it.key()) && standin::englishText(it.key()).isNull())
                raw << it.key() + QStringLiteral(" (") + it.value() + u')';
        }
        QVERIFY2(raw.isEmpty(), qPrintable(QStringLiteral("shown as keys: ") + raw.join(", ")));
    }

    void keyShape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("key");
        QTest::newRow("underscores") << "config_acc" << true;
        QTest::newRow("hyphens") << "wrong-2fa-code" << true;
        QTest::newRow("joined words") << "ScrollAuto" << true;
        QTest::newRow("a word") << "Connect" << false;
        QTest::newRow("a sentence") << "Enter Remote ID" << false;
        QTest::newRow("hyphenated English") << "Read-only" << false;
        QTest::newRow("an abbreviation") << "OK" << false;
    }
    void keyShape()
    {
        QFETCH(QString, text);
        QFETCH(bool, key);
        QCOMPARE(looksLikeKey(text), key);
    }
};

QTEST_MAIN(TestTextKeys)
#include "test_text_keys.moc"
