// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsTxt.h"
#include "protocol/CommandFrame.h"

#include <QTest>

using Fields = std::array<QString, protocol::kCommandFieldCount>;
// The alias is needed here: the comma in std::array<QString, N> would split the macro's argument
// in two.
Q_DECLARE_METATYPE(Fields)

class TestCommandFrame : public QObject
{
    Q_OBJECT

private slots:
    void frame_data();
    void frame();
};

// Takes int so that values above 0x7F can stand in the braces without a narrowing error; each is
// cut to one byte.
static QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Fields not named in the list stay empty. The index is not checked, so it must be below
// kCommandFieldCount.
static Fields fields(std::initializer_list<std::pair<int, QString>> set)
{
    Fields f;
    for (const auto& [index, text] : set)
        f[size_t(index)] = text;
    return f;
}

// Each expected frame is FE FE, destination, source, the bytes of the fields in order, then FD.
// The echo is the same frame as hexadecimal text, with a line break after each FD.
void TestCommandFrame::frame_data()
{
    QTest::addColumn<int>("destination");
    QTest::addColumn<int>("source");
    QTest::addColumn<Fields>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("echo");

    QTest::newRow("read frequency")
        << 0x52 << 0xE0 << fields({{0, "03"}}) << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x03, 0xFD})
        << "FE FE 52 E0 03 FD\r\n";
    QTest::newRow("four fields") << 0x52 << 0xE0
                                 << fields({{0, "1A"}, {1, "05"}, {2, "00"}, {3, "48"}})
                                 << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x1A, 0x05, 0x00, 0x48, 0xFD})
                                 << "FE FE 52 E0 1A 05 00 48 FD\r\n";
    QTest::newRow("all empty") << 0x94 << 0x00 << Fields{} << bytes({0xFE, 0xFE, 0x94, 0x00, 0xFD})
                               << "FE FE 94 00 FD\r\n";
    // An empty field takes no place in the frame, not even as a zero byte, so 05 directly follows
    // the addresses.
    QTest::newRow("empty command moves sub-command up")
        << 0x52 << 0xE0 << fields({{1, "05"}}) << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x05, 0xFD})
        << "FE FE 52 E0 05 FD\r\n";
    QTest::newRow("gaps between data fields")
        << 0x52 << 0xE0 << fields({{0, "05"}, {4, "12"}, {11, "34"}})
        << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x05, 0x12, 0x34, 0xFD}) << "FE FE 52 E0 05 12 34 FD\r\n";
    QTest::newRow("single digit and lower case")
        << 0x52 << 0xE0 << fields({{0, "3"}, {1, "fe"}})
        << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x03, 0xFE, 0xFD}) << "FE FE 52 E0 03 FE FD\r\n";
    // One field may give several bytes: "1A05" becomes 1A 05.
    QTest::newRow("pasted long field")
        << 0x52 << 0xE0 << fields({{0, "1A05"}})
        << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x1A, 0x05, 0xFD}) << "FE FE 52 E0 1A 05 FD\r\n";
    QTest::newRow("blank field adds nothing")
        << 0x52 << 0xE0 << fields({{0, "  "}, {1, "07"}})
        << bytes({0xFE, 0xFE, 0x52, 0xE0, 0x07, 0xFD}) << "FE FE 52 E0 07 FD\r\n";
    // Data is not escaped, so an FD inside it goes out unchanged and the echo breaks there as well
    // as at the end.
    QTest::newRow("FD data byte breaks the echo")
        << 0x52 << 0xE0 << fields({{0, "FD"}, {1, "01"}})
        << bytes({0xFE, 0xFE, 0x52, 0xE0, 0xFD, 0x01, 0xFD}) << "FE FE 52 E0 FD\r\n01 FD\r\n";
    // The echo looks at byte values and not positions, so a destination of FD also ends a line.
    QTest::newRow("FE and FD addresses unchanged")
        << 0xFD << 0xFE << Fields{} << bytes({0xFE, 0xFE, 0xFD, 0xFE, 0xFD})
        << "FE FE FD\r\nFE FD\r\n";
    // A field "00" is a real byte, unlike an empty one, and the zeros must not cut the frame or
    // the echo short.
    QTest::newRow("NUL data") << 0x00 << 0x00 << fields({{0, "00"}, {2, "00"}})
                              << bytes({0xFE, 0xFE, 0x00, 0x00, 0x00, 0x00, 0xFD})
                              << "FE FE 00 00 00 00 FD\r\n";

    Fields full;
    QByteArray fullFrame = bytes({0xFE, 0xFE, 0x52, 0xE0});
    // Field 0 holds "10" and field 11 holds "1B". The echo below is written out for twelve fields,
    // so it must be changed along with kCommandFieldCount.
    for (int i = 0; i < protocol::kCommandFieldCount; ++i) {
        full[size_t(i)] = QString::asprintf("%02X", 0x10 + i);
        fullFrame.append(char(0x10 + i));
    }
    fullFrame.append(char(0xFD));
    QTest::newRow("twelve fields") << 0x52 << 0xE0 << full << fullFrame
                                   << "FE FE 52 E0 10 11 12 13 14 15 16 17 18 19 1A 1B FD\r\n";
}

void TestCommandFrame::frame()
{
    QFETCH(int, destination);
    QFETCH(int, source);
    QFETCH(Fields, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, echo);

    // The columns are int, so the addresses are narrowed to the byte type here.
    const QByteArray frame =
        protocol::BuildCommandFrame(quint8(destination), quint8(source), input);
    QCOMPARE(frame, expected);
    // The echo is made from the built frame, so a wrong frame stops at the comparison above.
    QCOMPARE(gmCommsTxt::BytesToHex(frame, true), echo);
}

QTEST_APPLESS_MAIN(TestCommandFrame)
#include "tst_commandframe.moc"
