// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsTxt.h"

#include <QRandomGenerator>
#include <QTest>

using gmCommsTxt::BytesToHex;
using gmCommsTxt::HexToBytes;

// Checks the conversion between bytes and hex text in both directions. Tables of fixed cases pin
// the edge behaviour of each direction, long inputs check sizes past 16 bits, and random inputs
// check that encoded pieces join up and that decoding undoes unspaced encoding. Qt Test runs a
// slot once for each row of the slot with the same name plus "_data", so renaming one means
// renaming both. The slots share no state.
class TestHexCodec : public QObject
{
    Q_OBJECT

private slots:
    void hexToBytes_data();
    void hexToBytes();
    void hexToBytesDoesNotChangeItsArgument();
    void hexToBytesLongText();
    void bytesToHex_data();
    void bytesToHex();
    void bytesToHexLongString();
    void piecesJoinToWhole();
    void roundTrip();
};

// Takes ints so that values such as 0xFE need no cast in the braces, and appends one by one so
// that zero bytes are kept.
static QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

void TestHexCodec::hexToBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("three blanks") << "   " << QByteArray();
    QTest::newRow("blanks around 1A") << " 1A " << bytes({0x1A});
    QTest::newRow("single digit") << "5" << bytes({0x05});
    // An odd count of characters is paired as if a 0 stood in front: "abc" is read as "0a", "bc".
    QTest::newRow("odd lower case") << "abc" << bytes({0x0A, 0xBC});
    QTest::newRow("FEFD") << "FEFD" << bytes({0xFE, 0xFD});
    QTest::newRow("lower fe") << "fe" << bytes({0xFE});
    QTest::newRow("mixed case") << "aBcD" << bytes({0xAB, 0xCD});
    // A pair counts up to its first character that is not a hex digit: "1G" gives 1, while "G1"
    // gives 0 and still yields a byte.
    QTest::newRow("digit then non-hex") << "1G" << bytes({0x01});
    QTest::newRow("non-hex then digit") << "G1" << bytes({0x00});
    QTest::newRow("ampersand pair") << "&1" << bytes({0x00});
    // Three characters, so the pairs are "01" and " 2"; a blank inside the text takes part in
    // pairing and is skipped at the front of a pair.
    QTest::newRow("odd with inner blank") << "1 2" << bytes({0x01, 0x02});
    QTest::newRow("digit then blank") << "7 8" << bytes({0x07, 0x08});
    QTest::newRow("tab then digit") << "\t7" << bytes({0x07});
    QTest::newRow("digit then tab") << "7\t" << bytes({0x07});
    QTest::newRow("line feed then digit") << "\nF" << bytes({0x0F});
    QTest::newRow("tab and line feed") << "\t\n" << bytes({0x00});
    QTest::newRow("carriage return is not skipped") << "\rF" << bytes({0x00});
    // Only blanks are trimmed from the ends. The tab stays and makes the count odd, so the pairs
    // are "0\t" and "1A".
    QTest::newRow("leading tab kept for pairing") << "\t1A" << bytes({0x00, 0x1A});
    QTest::newRow("zeros") << "0000" << bytes({0x00, 0x00});
    QTest::newRow("FF") << "FF" << bytes({0xFF});
    QTest::newRow("frame text") << "FEFE52E003FD" << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x03, 0xFD});
    // The literal is split because "\xac1" would be read as one longer escape. The character is a
    // single UTF-16 unit, so it forms one pair with the 1.
    QTest::newRow("non-Latin character") << QString::fromUtf8("\xe2\x82\xac"
                                                              "1")
                                         << bytes({0x00});
    QTest::newRow("inner blanks trimmed only at ends") << "  1  " << bytes({0x01});
}

void TestHexCodec::hexToBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(HexToBytes(text), expected);
}

void TestHexCodec::hexToBytesDoesNotChangeItsArgument()
{
    // Needs both trimming and padding, so a decoder working in place would show up in the copy.
    const QString text = " abc ";
    QString copy = text;
    HexToBytes(copy);
    QCOMPARE(copy, text);
}

void TestHexCodec::hexToBytesLongText()
{
    // Far beyond what 16-bit counters would hold: nothing may be lost or wrap.
    const qsizetype pairs = 100'000;
    QString text;
    QByteArray expected;
    for (qsizetype i = 0; i < pairs; ++i) {
        // The factor 7 is odd, so the values run through all 256 bytes before repeating: 03, 0A,
        // 11 and so on.
        const quint8 b = quint8(i * 7 + 3);
        text += BytesToHex(QByteArray(1, char(b)), false);
        expected.append(char(b));
    }
    text = "5" + text; // odd: a leading 05
    expected.prepend(char(0x05));
    QCOMPARE(HexToBytes(text), expected);
}

void TestHexCodec::bytesToHex_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("spaced");
    QTest::addColumn<QString>("expected");

    const QByteArray frame = bytes({0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD});
    QTest::newRow("frame spaced") << frame << true << "FE FE 94 E0 03 FD\r\n";
    QTest::newRow("frame unspaced") << frame << false << "FEFE94E003FD";
    // Empty input encodes like a single zero byte, so it does not survive a round trip.
    QTest::newRow("empty spaced") << QByteArray() << true << "00 ";
    QTest::newRow("empty unspaced") << QByteArray() << false << "00";
    QTest::newRow("FD 01 spaced") << bytes({0xFD, 0x01}) << true << "FD\r\n01 ";
    QTest::newRow("00 unspaced") << bytes({0x00}) << false << "00";
    QTest::newRow("FF unspaced") << bytes({0xFF}) << false << "FF";
    QTest::newRow("leading zero digit") << bytes({0x0A}) << false << "0A";
    QTest::newRow("NUL inside data") << bytes({0x01, 0x00, 0x02}) << true << "01 00 02 ";
    // In spaced text each FD is followed by a line break instead of a blank, also when two stand
    // together.
    QTest::newRow("FD inside data")
        << bytes({0xFE, 0xFD, 0xFD, 0x1A}) << true << "FE FD\r\nFD\r\n1A ";
    QTest::newRow("FE is no separator") << bytes({0xFE}) << true << "FE ";
    QTest::newRow("CR and LF bytes are bytes") << bytes({0x0D, 0x0A}) << true << "0D 0A ";
}

void TestHexCodec::bytesToHex()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, spaced);
    QFETCH(QString, expected);
    QCOMPARE(BytesToHex(input, spaced), expected);
}

void TestHexCodec::bytesToHexLongString()
{
    QByteArray input;
    for (int i = 0; i < 70'000; ++i)
        input.append(char(i % 256));
    const QString spaced = BytesToHex(input, true);
    // 3 characters a byte, 4 for each of the 273 FD bytes.
    QCOMPARE(spaced.size(), qsizetype(70'000 * 3 + 273));
    // 70,000 is 273 * 256 + 112, so the last byte is 111, or 6F.
    QCOMPARE(spaced.right(12), QString("6C 6D 6E 6F "));
    QCOMPARE(BytesToHex(input, false).size(), qsizetype(140'000));
    QCOMPARE(HexToBytes(BytesToHex(input, false)), input);
}

void TestHexCodec::piecesJoinToWhole()
{
    auto* rng = QRandomGenerator::global();
    for (int round = 0; round < 500; ++round) {
        const int length = rng->bounded(1, 200);
        QByteArray whole(length, Qt::Uninitialized);
        // About a quarter of the bytes are forced to FD, so that line breaks often fall on the
        // edge of a piece.
        for (char& c : whole)
            c = char(rng->bounded(4) == 0 ? 0xFD : rng->bounded(256));

        QString joined;
        for (int at = 0; at < length;) {
            // The upper bound is exclusive, so a piece has from 1 byte to all that remain. An
            // empty piece would add a stray "00 " and never advance the loop.
            const int piece = rng->bounded(1, length - at + 1);
            joined += BytesToHex(whole.mid(at, piece), true);
            at += piece;
        }
        QCOMPARE(joined, BytesToHex(whole, true));
    }
}

void TestHexCodec::roundTrip()
{
    auto* rng = QRandomGenerator::global();
    for (int round = 0; round < 500; ++round) {
        // Lengths start at 1 because empty input comes back as one zero byte.
        QByteArray b(rng->bounded(1, 300), Qt::Uninitialized);
        for (char& c : b)
            c = char(rng->bounded(256));
        QCOMPARE(HexToBytes(BytesToHex(b, false)), b);
    }
}

QTEST_APPLESS_MAIN(TestHexCodec)
#include "tst_hexcodec.moc"
