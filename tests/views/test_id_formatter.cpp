// The display form of peer IDs and the ID field.
#include "models/window/id_formatter.h"
#include "views/dialogs/dialog_input_formatter.h"

#include <QLineEdit>
#include <QTest>

using namespace kv;

// Checks that numeric IDs are shown in groups of three counted from the right, that names are
// shown as they are, and that blanks can be stripped again without losing anything else. The
// string functions are tested directly, then through a line edit whose controller regroups the
// text as keys arrive. Qt Test runs each _data slot first and then calls the slot of the same name
// once per row, so a row's values must follow the order of the added columns. Each typing row
// builds its own field and controller, so nothing carries over between rows.
class TestIdFormatter : public QObject {
    Q_OBJECT

private slots:
    void formatAndTrim_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("formatted");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("nine digits") << "123456789"
                                     << "123 456 789"
                                     << "123456789";
        // Old blanks are dropped before grouping, so misplaced ones do not survive: the nine
        // digits regroup as 123 456 789.
        QTest::newRow("stray blanks") << " 12 3456 78 9 "
                                      << "123 456 789"
                                      << "123456789";
        QTest::newRow("ten digits") << "1234567890"
                                    << "1 234 567 890"
                                    << "1234567890";
        QTest::newRow("eight digits") << "12345678"
                                      << "12 345 678"
                                      << "12345678";
        QTest::newRow("four digits") << "1234"
                                     << "1 234"
                                     << "1234";
        QTest::newRow("three digits") << "123"
                                      << "123"
                                      << "123";
        QTest::newRow("one digit") << "7"
                                   << "7"
                                   << "7";
        // The mark does not count towards the groups. Counting its two characters would shift
        // every blank, while here 1234567890 is grouped alone and /r is put back.
        QTest::newRow("relay mark slash") << "1234567890/r"
                                          << "1 234 567 890/r"
                                          << "1234567890/r";
        QTest::newRow("relay mark backslash") << "123456789\\r"
                                              << "123 456 789\\r"
                                              << "123456789\\r";
        QTest::newRow("short id with mark") << "12/r"
                                            << "12/r"
                                            << "12/r";
        QTest::newRow("mark alone") << "/r"
                                    << "/r"
                                    << "/r";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // Formatting leaves a name's blank in place, but trimming removes it, so the two results
        // differ for names.
        QTest::newRow("letters keep their blanks") << "my pc"
                                                   << "my pc"
                                                   << "mypc";
        QTest::newRow("account name") << "user@example.com"
                                      << "user@example.com"
                                      << "user@example.com";
        QTest::newRow("mark on a name") << "abc def/r"
                                        << "abc def/r"
                                        << "abcdef/r";
        // The value is above 9223372036854775807, the largest signed 64-bit number, so it is
        // treated like a name and gets no blanks.
        QTest::newRow("beyond 64 bits") << "12345678901234567890"
                                        << "12345678901234567890"
                                        << "12345678901234567890";
        // This is a real carriage return character, unlike the backslash row above, where the
        // escaped backslash is followed by the letter r.
        QTest::newRow("carriage return is no mark") << "123456\r"
                                                    << "123456\r"
                                                    << "123456\r";
        // The prefix is grouped like digits: the five characters split from the right into 1F2 and
        // 0x.
        QTest::newRow("hexadecimal") << "0x1F2"
                                     << "0x 1F2"
                                     << "0x1F2";
        QTest::newRow("line break is kept") << "123456\n"
                                            << "123456\n"
                                            << "123456\n";
        // Only the blank counts as removable; a tab stays in both results and keeps the text from
        // being grouped.
        QTest::newRow("tab is kept") << "123\t456"
                                     << "123\t456"
                                     << "123\t456";
        QTest::newRow("signed") << "+1234"
                                << "+1 234"
                                << "+1234";
        QTest::newRow("signed hexadecimal") << "-0x1f"
                                            << "-0 x1f"
                                            << "-0x1f";
        QTest::newRow("0x without digits") << "0x"
                                           << "0x"
                                           << "0x";
        // G is no hexadecimal digit, so the four characters stay together instead of becoming 0
        // x1G.
        QTest::newRow("not hexadecimal") << "0x1G"
                                         << "0x1G"
                                         << "0x1G";
        // This is 2 to the power of 63, one more than a signed 64-bit number can hold, so it stays
        // ungrouped.
        QTest::newRow("hexadecimal beyond 64 bits") << "0x8000000000000000"
                                                    << "0x8000000000000000"
                                                    << "0x8000000000000000";
        QTest::newRow("sign alone") << "-"
                                    << "-"
                                    << "-";
        QTest::newRow("other digits") << QString::fromUtf8("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4")
                                      << QString::fromUtf8("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4")
                                      << QString::fromUtf8("\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4");
    }

    void formatAndTrim()
    {
        QFETCH(QString, id);
        QFETCH(QString, formatted);
        QFETCH(QString, trimmed);
        QCOMPARE(formatID(id), formatted);
        QCOMPARE(trimID(id), trimmed);
        // Formatting must not change which ID is meant. The comparison is with the trimmed input,
        // not the input itself, because id may already hold blanks.
        QCOMPARE(trimID(formatID(id)), trimID(id));
    }

    // Typing and deleting in the field: text and cursor after each edit.
    void typing_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("keys"); // "<" is a backspace
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursorAfter");
        // In these rows the cursor keeps the same number of characters to its right. Here that is
        // none, so it lands at 5, the end of the longer text.
        QTest::newRow("fourth digit jumps past the blank") << "123" << 3 << "4"
                                                           << "1 234" << 5;
        QTest::newRow("typing a whole id") << "" << 0 << "123456789"
                                           << "123 456 789" << 11;
        // The text 23 456, six characters, stays right of the cursor; the new text has nine, so
        // the cursor ends at 9 - 6 = 3.
        QTest::newRow("digit typed in the middle") << "123 456" << 1 << "9"
                                                   << "1 923 456" << 3;
        // Backspace leaves 123456 789 with the cursor at 3, and regrouping restores the blank.
        // Seven characters remain to the right, so the cursor is back at 11 - 7 = 4 and no digit
        // is lost.
        QTest::newRow("deleting a blank is undone") << "123 456 789" << 4 << "<"
                                                    << "123 456 789" << 4;
        QTest::newRow("deleting a digit regroups") << "1 234" << 5 << "<"
                                                   << "123" << 3;
        QTest::newRow("clearing") << "12" << 2 << "<<"
                                  << "" << 0;
        // The blank is typed before the c and must survive its own edit, as ab followed by a blank
        // is not a number.
        QTest::newRow("names stay as typed") << "ab" << 2 << " c"
                                             << "ab c" << 4;
    }

    void typing()
    {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, keys);
        QFETCH(QString, text);
        QFETCH(int, cursorAfter);
        QLineEdit field;
        // Declared after the field, so it is destroyed first, while the field it was given still
        // exists.
        IDTextEditingController controller(&field);
        field.setText(start);
        // Has to follow setText, which moves the cursor to the end of the text.
        field.setCursorPosition(cursor);
        // Keys go in one at a time, so each edit starts from the text and cursor the previous one
        // left.
        for (QChar key : keys) {
            if (key == u'<')
                QTest::keyClick(&field, Qt::Key_Backspace);
            else
                QTest::keyClicks(&field, QString(key));
        }
        QCOMPARE(field.text(), text);
        QCOMPARE(field.cursorPosition(), cursorAfter);
    }

    void controllerId()
    {
        QLineEdit field;
        IDTextEditingController controller(&field);
        controller.setId("123456789");
        QCOMPARE(field.text(), QStringLiteral("123 456 789"));
        // The field holds the grouped form, yet the ID read back has no blanks.
        QCOMPARE(controller.id(), QStringLiteral("123456789"));
    }
};

// QLineEdit is a widget and needs a QApplication, which the guiless variant of this macro would
// not create.
QTEST_MAIN(TestIdFormatter)
#include "test_id_formatter.moc"
