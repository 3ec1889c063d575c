// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/gmOstrelGlobal.h"

#include <QTest>

// Checks which key codes FilterHexKey lets into a hex box, looking at both its return value and
// the code it leaves in its first argument. QTest runs filter() once per row of filter_data(): hex
// digits pass, in upper case, while the text is shorter than the maximum, backspace passes at each
// length tried, and the other codes give 0. everyCodeGivesAnAllowedResult() needs no rows and
// sweeps the whole qint16 range.
class TestFilterHexKey : public QObject
{
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
    void everyCodeGivesAnAllowedResult();
};

void TestFilterHexKey::filter_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("expected");

    QTest::newRow("a upper-cased") << int('a') << "" << 2 << int('A');
    QTest::newRow("f upper-cased") << int('f') << "1" << 2 << int('F');
    QTest::newRow("digit on one char") << int('1') << "F" << 2 << int('1');
    QTest::newRow("digit on full") << int('1') << "1F" << 2 << 0;
    QTest::newRow("backspace on full") << 8 << "1F" << 2 << 8;
    QTest::newRow("backspace on empty") << 8 << "" << 2 << 8;
    // The length limit holds for digits only. Four characters against a maximum of 2 still let
    // code 8 through, so an over-full box can be shortened.
    QTest::newRow("backspace beyond max") << 8 << "ABCD" << 2 << 8;
    QTest::newRow("g refused") << int('g') << "" << 2 << 0;
    QTest::newRow("G refused") << int('G') << "" << 2 << 0;
    QTest::newRow("carriage return") << 13 << "" << 2 << 0;
    QTest::newRow("ctrl+c") << 3 << "" << 2 << 0;
    QTest::newRow("ctrl+x") << 24 << "" << 2 << 0;
    QTest::newRow("ctrl+v") << 22 << "" << 2 << 0;
    QTest::newRow("space") << 32 << "" << 2 << 0;
    QTest::newRow("tab") << 9 << "" << 2 << 0;
    QTest::newRow("NUL stays refused") << 0 << "" << 2 << 0;
    QTest::newRow("A on a full, selected box") << int('A') << "AB" << 2 << 0;
    QTest::newRow("over-full pasted box") << int('0') << "123" << 2 << 0;
    QTest::newRow("digit 0") << int('0') << "" << 2 << int('0');
    QTest::newRow("digit 9") << int('9') << "" << 2 << int('9');
    QTest::newRow("slash below digits") << int('/') << "" << 2 << 0;
    QTest::newRow("colon above digits") << int(':') << "" << 2 << 0;
    QTest::newRow("at below A") << int('@') << "" << 2 << 0;
    QTest::newRow("Latin-1 letter") << 0xE4 << "" << 2 << 0;
    QTest::newRow("negative code") << -1 << "" << 2 << 0;
    QTest::newRow("maximum length 0") << int('A') << "" << 0 << 0;
}

void TestFilterHexKey::filter()
{
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(int, expected);

    // A variable of its own, because FilterHexKey writes its result back into this argument.
    qint16 code = qint16(key);
    const qint16 result = gmOstrelGlobal::FilterHexKey(code, text, qint16(maxLength));
    QCOMPARE(int(result), expected);
    QCOMPARE(int(code), expected); // the key code passed in carries the result too
}

void TestFilterHexKey::everyCodeGivesAnAllowedResult()
{
    const QString allowed = "0123456789ABCDEF";
    // The counter is an int: a qint16 could not go past 32767, so the loop condition would never
    // turn false.
    for (int key = -32768; key <= 32767; ++key) {
        qint16 code = qint16(key);
        const qint16 result = gmOstrelGlobal::FilterHexKey(code, "", 2);
        if (result != 0 && result != 8 && !allowed.contains(QChar(result)))
            QFAIL(qPrintable(QString("key %1 gave %2").arg(key).arg(result)));
    }
}

// No application object is created; the function under test takes only a code, a string and a
// length.
QTEST_APPLESS_MAIN(TestFilterHexKey)
#include "tst_filterhexkey.moc"
