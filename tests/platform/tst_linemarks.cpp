// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's marks of breaks and line errors taken out of a received stream, whole and
// cut at every place across two reads and into single bytes.
#include "platform/serial/LineMarks.h"

#include <QTest>

using platform::LineMarks;
using Breaks = QList<qsizetype>;

namespace {

LineMarks::Result inPieces(const QByteArray& raw, const QList<qsizetype>& cuts,
                           std::optional<char> errorChar, QByteArray& carry)
{
    LineMarks::Result all;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(raw.size());
    for (const qsizetype end : ends) {
        const LineMarks::Result piece =
            LineMarks::take(raw.mid(from, end - from), carry, errorChar);
        for (const qsizetype at : piece.breaks)
            all.breaks.append(all.data.size() + at);
        all.data += piece.data;
        from = end;
    }
    return all;
}

} // namespace

class TestLineMarks : public QObject
{
    Q_OBJECT

private slots:
    void take_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Breaks>("breaks");
        QTest::addColumn<QString>("errorChar");
        const QString q = QStringLiteral("?");
        const auto bytes = [](const char* hex) { return QByteArray::fromHex(hex); };

        QTest::newRow("plain") << bytes("FEFEE05203FD") << bytes("FEFEE05203FD") << Breaks{} << q;
        QTest::newRow("a real NUL is data")
            << bytes("FEFE0000FD") << bytes("FEFE0000FD") << Breaks{} << q;
        QTest::newRow("0xFF doubled") << bytes("FFFF") << bytes("FF") << Breaks{} << q;
        QTest::newRow("0xFF run") << bytes("FFFFFFFFFFFF") << bytes("FFFFFF") << Breaks{} << q;
        QTest::newRow("0xFF then NULs") << bytes("FFFF0000") << bytes("FF0000") << Breaks{} << q;
        QTest::newRow("idle break") << bytes("FF0000") << bytes("") << Breaks{0} << q;
        QTest::newRow("break in a frame")
            << bytes("FEFEE052FF000003FD") << bytes("FEFEE05203FD") << Breaks{4} << q;
        QTest::newRow("two breaks") << bytes("FF0000FEFF0000") << bytes("FE") << Breaks{0, 1} << q;
        QTest::newRow("parity error to ?")
            << bytes("FEFF0041FD") << bytes("FE3FFD") << Breaks{} << q;
        QTest::newRow("parity error on 0xFF")
            << bytes("FF00FF01") << bytes("3F01") << Breaks{} << q;
        QTest::newRow("parity error kept as received")
            << bytes("FEFF0041FD") << bytes("FE41FD") << Breaks{} << QString();
        QTest::newRow("break after 0xFF") << bytes("FFFFFF0000") << bytes("FF") << Breaks{1} << q;
        QTest::newRow("no kernel mark kept") << bytes("FF41") << bytes("FF41") << Breaks{} << q;
    }

    void take()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, data);
        QFETCH(Breaks, breaks);
        QFETCH(QString, errorChar);
        const std::optional<char> replacement =
            errorChar.isEmpty() ? std::nullopt : std::optional<char>(errorChar[0].toLatin1());

        QByteArray carry;
        LineMarks::Result whole = inPieces(raw, {}, replacement, carry);
        QCOMPARE(whole.data.toHex(' '), data.toHex(' '));
        QCOMPARE(whole.breaks, breaks);
        QVERIFY(carry.isEmpty());

        for (qsizetype cut = 1; cut < raw.size(); ++cut) {
            LineMarks::Result two = inPieces(raw, {cut}, replacement, carry);
            QVERIFY2(two.data == data, qPrintable(QStringLiteral("cut at %1").arg(cut)));
            QCOMPARE(two.breaks, breaks);
            QVERIFY(carry.isEmpty());
        }
        QList<qsizetype> everyByte;
        for (qsizetype cut = 1; cut < raw.size(); ++cut)
            everyByte.append(cut);
        LineMarks::Result single = inPieces(raw, everyByte, replacement, carry);
        QCOMPARE(single.data, data);
        QCOMPARE(single.breaks, breaks);
        QVERIFY(carry.isEmpty());
    }

    void aCutMarkWaits_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("mark byte") << QByteArray::fromHex("FEFF");
        QTest::newRow("mark and NUL") << QByteArray::fromHex("FEFF00");
    }

    void aCutMarkWaits()
    {
        // Nothing of a mark cut off at the end is handed out before the rest comes.
        QFETCH(QByteArray, raw);
        QByteArray carry;
        const LineMarks::Result result = LineMarks::take(raw, carry, '?');
        QCOMPARE(result.data, QByteArray::fromHex("FE"));
        QCOMPARE(carry, raw.mid(1));
    }
};

QTEST_GUILESS_MAIN(TestLineMarks)
#include "tst_linemarks.moc"
