// SPDX-License-Identifier: GPL-3.0-or-later
#include "comms/gmCommsModule.h"
#include "support/FakeListBox.h"
#include "support/FakeMessageBoxes.h"
#include "support/FakePortSystem.h"
#include "support/FakeSerialPort.h"
#include "ui/gmOstrelGlobal.h"

#include <QTest>

#include <limits>

namespace {

// One failure to be staged on the fake serial port. A test row holds a Plan of these and apply()
// hands them to m_serial before the call under test. With `times` 1 and `skip` 1, as in the
// "failed last read" rows, the first IsOpen still answers and the second one fails.
struct PlannedFailure
{
    QString member;
    qint32 number = 0;
    QString description;
    int times = -1;
    int skip = 0;
};
using Plan = QList<PlannedFailure>;

// Builds one entry inside a data row. The last two arguments may be left out, which keeps the call
// failing for the whole row, as the "refused" rows rely on.
PlannedFailure fails(const QString& member, qint32 number, const QString& description,
                     int times = -1, int skip = 0)
{
    // Filled by position, so the order here has to follow the order of the struct's fields.
    return {member, number, description, times, skip};
}

// The blank line that parts the heading of an error text from its detail. What follows is either a
// plain reason or numberText() of the error, two spaces and its description, so error 42 reads "
// 42  Port busy" and error -7 reads "-7  Read failed".
const QString kTwice = QStringLiteral("\r\n\r\n");

// Builds an expected entry in the same form that shown() produces, so rows can compare box kind
// and text in one string.
QString message(const QString& text)
{
    return QStringLiteral("message: ") + text;
}
QString warning(const QString& text)
{
    return QStringLiteral("warning: ") + text;
}

using Ports = QList<qint16>;

} // namespace

// Lets a Plan travel as a test column through addColumn and QFETCH. The macro specialises a Qt
// template, so it has to stand at global scope, after the struct is complete. Ports needs no such
// line, because Qt already handles a QList of a built-in number type.
Q_DECLARE_METATYPE(Plan)

class TestCommsModule : public QObject
{
    Q_OBJECT

private:
    // The three fakes live as long as the test object, and init() resets them in place for each
    // row. The code under test holds pointers to the boxes and the port system, so those two must
    // stay at the same address while a row runs.
    FakeMessageBoxes m_boxes;
    FakePortSystem m_ports;
    FakeSerialPort m_serial;

    // Must run before the call under test. A plan may name several members, as in "open: latest
    // failure is shown", where IsOpen fails once and SetIsOpen fails as well.
    void apply(const Plan& plan)
    {
        for (const PlannedFailure& f : plan)
            m_serial.failOn(f.member, {f.number, f.description}, f.times, f.skip);
    }

    /// Each box as "message: text" or "warning: text", so the kind of box is checked too.
    QStringList shown() const
    {
        QStringList list;
        for (const FakeMessageBoxes::Shown& s : m_boxes.shown) {
            // Both the buttons and the icon must match. A box with the warning icon but other
            // buttons is listed as "message: ...", so a row that expects a warning then fails.
            const bool isWarning = s.buttons == platform::MessageButtons::OkCancel &&
                                   s.icon == platform::MessageIcon::Warning;
            list.append(isWarning ? warning(s.text) : message(s.text));
        }
        return list;
    }

    // The two sets are independent: a port may exist without being free, or be free without
    // existing. Being sets, they also drop the order given in the row, so any order in a result
    // comes from the code under test.
    void setPorts(const Ports& existing, const Ports& free)
    {
        m_ports.existing = QSet<qint16>(existing.begin(), existing.end());
        m_ports.free = QSet<qint16>(free.begin(), free.end());
    }

    /// The isFree questions about a port that does not exist or was not asked about first.
    QStringList freeAskedBeforeExists(const Ports& existing) const
    {
        QStringList wrong;
        for (qsizetype i = 0; i < m_ports.calls.size(); ++i) {
            const QString& call = m_ports.calls.at(i);
            if (!call.startsWith("isFree(") && !call.startsWith("isFreeNow("))
                continue;
            const qint16 n = qint16(call.mid(call.indexOf('(') + 1).chopped(1).toShort());
            const qsizetype asked = m_ports.calls.indexOf(QStringLiteral("exists(%1)").arg(n));
            if (!existing.contains(n) || asked < 0 || asked > i)
                wrong.append(call);
        }
        return wrong;
    }

private slots:
    // Qt Test calls this before each data row, so no recorded call, planned failure or queued
    // answer leaks from one row into the next.
    void init()
    {
        m_boxes.clear();
        // Assigning a fresh object resets the fake but keeps its address, which is what gets
        // registered below.
        m_ports = FakePortSystem();
        m_serial = FakeSerialPort();
        gmOstrelGlobal::useMessageBoxes(&m_boxes);
        gmCommsModule::usePortSystem(&m_ports);
    }

    // Runs after each row and withdraws the pointers, so the modules do not keep addresses of
    // fakes that go away with the test object.
    void cleanup()
    {
        gmOstrelGlobal::useMessageBoxes(nullptr);
        gmCommsModule::usePortSystem(nullptr);
    }

    // A number that is not negative gets a leading space where the minus sign would stand, zero
    // included. The error texts in the other tests depend on this form.
    void numberText_data()
    {
        QTest::addColumn<qint32>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("42") << 42 << " 42";
        QTest::newRow("zero") << 0 << " 0";
        QTest::newRow("-7") << -7 << "-7";
        QTest::newRow("largest") << std::numeric_limits<qint32>::max() << " 2147483647";
        // The smallest qint32 has no positive counterpart in 32 bits, so code that negated it
        // before printing would overflow.
        QTest::newRow("smallest") << std::numeric_limits<qint32>::min() << "-2147483648";
    }
    void numberText()
    {
        QFETCH(qint32, number);
        QFETCH(QString, text);
        QCOMPARE(gmCommsModule::numberText(number), text);
    }

    // Each row fixes the exact sequence of control calls. The pattern is read, write if needed,
    // read again: the first IsOpen decides whether to write and the last one gives the answer.
    void openAndClose_data()
    {
        QTest::addColumn<bool>("opening");
        QTest::addColumn<bool>("startOpen");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<bool>("writeTakesEffect");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("messages");

        const QString openText = QStringLiteral("Unable to open port ") + kTwice;
        const QString closeText = QStringLiteral("Unable to close port ") + kTwice;

        // The first read already shows the wanted state, so SetIsOpen is left out, but the second
        // read still takes place.
        QTest::newRow("open: already open, nothing written")
            << true << true << Plan{} << true << true << QStringList{"IsOpen", "IsOpen"}
            << QStringList{};
        QTest::newRow("open: opens a closed port")
            << true << false << Plan{} << true << true
            << QStringList{"IsOpen", "SetIsOpen(true)", "IsOpen"} << QStringList{};
        // The refusal does not cut the sequence short. IsOpen is still read afterwards, and since
        // the port stayed closed the answer is false.
        QTest::newRow("open: refused")
            << true << false << Plan{fails("SetIsOpen", 42, "Port busy")} << true << false
            << QStringList{"IsOpen", "SetIsOpen(true)", "IsOpen"}
            << QStringList{message(openText + " 42  Port busy")};
        // The port is really open, but the first read fails. The error is shown and the write is
        // tried anyway; the last read then finds the port open, so the answer is true although a
        // message appeared.
        QTest::newRow("open: failed first read counts as closed")
            << true << true << Plan{fails("IsOpen", -7, "Read failed", 1)} << true << true
            << QStringList{"IsOpen", "SetIsOpen(true)", "IsOpen"}
            << QStringList{message(openText + "-7  Read failed")};
        // Two calls fail but only one box appears. The read error -7 is replaced by the write
        // error 13 before anything is shown.
        QTest::newRow("open: latest failure is shown")
            << true << false
            << Plan{fails("IsOpen", -7, "Read failed", 1),
                    fails("SetIsOpen", 13, "Permission denied")}
            << true << false << QStringList{"IsOpen", "SetIsOpen(true)", "IsOpen"}
            << QStringList{message(openText + " 13  Permission denied")};
        // The write reports no error yet leaves the port closed. Only the read after it reveals
        // that, so the answer is false and no box is shown.
        QTest::newRow("open: answer comes from a fresh read")
            << true << false << Plan{} << false << false
            << QStringList{"IsOpen", "SetIsOpen(true)", "IsOpen"} << QStringList{};
        // Skipping one call lets the first IsOpen succeed and makes the last one fail. The port
        // did open, but an answer that cannot be read counts as false.
        QTest::newRow("open: failed last read is false, silently")
            << true << false << Plan{fails("IsOpen", 5, "I/O error", 1, 1)} << true << false
            << QStringList{"IsOpen", "SetIsOpen(true)", "IsOpen"} << QStringList{};

        QTest::newRow("close: already closed, nothing written")
            << false << false << Plan{} << true << true << QStringList{"IsOpen", "IsOpen"}
            << QStringList{};
        QTest::newRow("close: closes an open port")
            << false << true << Plan{} << true << true
            << QStringList{"IsOpen", "SetIsOpen(false)", "IsOpen"} << QStringList{};
        QTest::newRow("close: refused")
            << false << true << Plan{fails("SetIsOpen", 0, "Cannot close")} << true << false
            << QStringList{"IsOpen", "SetIsOpen(false)", "IsOpen"}
            << QStringList{message(closeText + " 0  Cannot close")};
        // The mirror of the opening case: here an unreadable state is taken as open. In both
        // directions the doubt is settled towards trying the write rather than skipping it.
        QTest::newRow("close: failed first read counts as open")
            << false << false << Plan{fails("IsOpen", -7, "Read failed", 1)} << true << true
            << QStringList{"IsOpen", "SetIsOpen(false)", "IsOpen"}
            << QStringList{message(closeText + "-7  Read failed")};
        QTest::newRow("close: answer comes from a fresh read")
            << false << true << Plan{} << false << false
            << QStringList{"IsOpen", "SetIsOpen(false)", "IsOpen"} << QStringList{};
        QTest::newRow("close: failed last read is false, silently")
            << false << true << Plan{fails("IsOpen", 5, "I/O error", 1, 1)} << true << false
            << QStringList{"IsOpen", "SetIsOpen(false)", "IsOpen"} << QStringList{};
    }
    void openAndClose()
    {
        QFETCH(bool, opening);
        QFETCH(bool, startOpen);
        QFETCH(Plan, plan);
        QFETCH(bool, writeTakesEffect);
        QFETCH(bool, result);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, messages);

        // The fields are set directly rather than through the port's methods, so this setup leaves
        // no entry in the call log compared below.
        m_serial.open = startOpen;
        m_serial.openWriteTakesEffect = writeTakesEffect;
        apply(plan);
        const bool answer = opening ? gmCommsModule::OpenCommPort(m_serial)
                                    : gmCommsModule::CloseCommPort(m_serial);
        QCOMPARE(answer, result);
        QCOMPARE(m_serial.calls, calls);
        QCOMPARE(shown(), messages);
        // Failing to open or close a port is reported but must not end the program.
        QCOMPARE(m_boxes.endCount, 0);
    }

    // Covers three outcomes: the bytes are written, the port is closed and a warning offers
    // Cancel, or a control call fails and a plain message is shown. `ended` counts how often the
    // program was told to end.
    void transmitData_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("ended");

        // The length is given because the first byte is NUL; without it the text would count as
        // empty. The bytes must arrive exactly as they are, with no text conversion on the way.
        const QByteArray awkward("\x00\x1A\xFD\xFE", 4);
        const QString closed = QStringLiteral("Unable to Transmit Data - Port is Closed");
        const QString failed = QStringLiteral("Unable to Transmit Data") + kTwice;

        QTest::newRow("open: bytes pass unchanged")
            << true << Plan{} << awkward << false << true << awkward << QStringList{} << 0;
        // An empty array is not filtered out: WriteBytes is still called once, which the call
        // count in the test checks.
        QTest::newRow("open: empty string is written")
            << true << Plan{} << QByteArray() << false << true << QByteArray() << QStringList{}
            << 0;
        QTest::newRow("closed: warning, nothing written")
            << false << Plan{} << awkward << false << false << QByteArray()
            << QStringList{warning(closed)} << 0;
        // Differs from the row above only in the queued answer. Cancel on the closed-port warning
        // raises the end count to 1, while the result is false either way.
        QTest::newRow("closed: Cancel ends the program")
            << false << Plan{} << awkward << true << false << QByteArray()
            << QStringList{warning(closed)} << 1;
        QTest::newRow("write fails: told, program goes on")
            << true << Plan{fails("WriteBytes", 5, "Input/output error")} << awkward << false
            << false << QByteArray() << QStringList{message(failed + " 5  Input/output error")}
            << 0;
        // The port is open, but that cannot be read, so no write is tried. The error goes into a
        // plain message and not into the closed-port warning.
        QTest::newRow("open read fails: told, nothing written")
            << true << Plan{fails("IsOpen", -3, "No control")} << awkward << false << false
            << QByteArray() << QStringList{message(failed + "-3  No control")} << 0;
    }
    void transmitData()
    {
        QFETCH(bool, open);
        QFETCH(Plan, plan);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, cancel);
        QFETCH(bool, result);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, messages);
        QFETCH(int, ended);

        m_serial.open = open;
        apply(plan);
        // The answer has to be queued before the call, since the box is answered while
        // TransmitData is still running.
        if (cancel)
            m_boxes.answers.append(platform::MessageAnswer::Cancel);
        QCOMPARE(gmCommsModule::TransmitData(m_serial, bytes), result);
        QCOMPARE(m_serial.written, written);
        // One write attempt is expected when the port is open and the plan does not make IsOpen
        // fail. A failing WriteBytes still counts as an attempt. For an empty plan, value(0) gives
        // a default entry with an empty member name, so the test on the name is simply not met.
        QCOMPARE(m_serial.calls.filter("WriteBytes").size(),
                 open && !plan.value(0).member.startsWith("IsOpen") ? 1 : 0);
        QCOMPARE(shown(), messages);
        QCOMPARE(m_boxes.endCount, ended);
    }

    // One row for each of the thirteen settings, plus one without a refusal. Together they show
    // that no single setting can stop the ones after it.
    void initialisePortGoesOnPastARefusal_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::newRow("nothing refused") << QString();
        for (const char* member :
             {"SetFlowControl", "SetInputFormat", "SetLineSettings", "SetParityErrorChar",
              "SetDtrOn", "SetDiscardNulls", "SetRtsOn", "SetEofWatch", "SetReceiveBufferSize",
              "SetReadLength", "SetTransmitBufferSize", "SetReceiveThreshold", "SetSendThreshold"})
            QTest::newRow(member) << QString::fromLatin1(member);
    }
    void initialisePortGoesOnPastARefusal()
    {
        QFETCH(QString, refused);
        if (!refused.isEmpty())
            m_serial.failOn(refused, {380, "Invalid property value"});
        gmCommsModule::InitialisePort(m_serial);
        // The same complete list holds in every row. A refused setting is still logged, and those
        // after it follow in the same order, so the refusal changes neither the sequence nor the
        // arguments.
        const QStringList expected{"SetFlowControl(0)",
                                   "SetInputFormat(0)",
                                   "SetLineSettings(9600,n,8,1)",
                                   "SetParityErrorChar(?)",
                                   "SetDtrOn(true)",
                                   "SetDiscardNulls(false)",
                                   "SetRtsOn(true)",
                                   "SetEofWatch(false)",
                                   "SetReceiveBufferSize(1024)",
                                   "SetReadLength(0)",
                                   "SetTransmitBufferSize(512)",
                                   "SetReceiveThreshold(1)",
                                   "SetSendThreshold(1)"};
        QCOMPARE(m_serial.calls, expected);
        // Refusals while initialising are passed over silently, unlike those in the other
        // functions tested here.
        QCOMPARE(shown(), QStringList{});
    }

    // Rows follow the order of the checks: is there a different number at all, does the port
    // exist, is it free, and only then does the control accept it. `asked` shows how far each text
    // got.
    void changePort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Ports>("existing");
        QTest::addColumn<Ports>("free");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<bool>("result");
        QTest::addColumn<qint16>("portAfter");
        QTest::addColumn<bool>("openAfter");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("messages");

        const Ports all{1, 2, 3, 4};
        const QString head = QStringLiteral("Unable to change to port COM");

        // The control starts open on port 1 in every row.
        QTest::newRow("same port: nothing happens")
            << "1" << all << all << Plan{} << true << qint16(1) << true << QStringList{}
            << QStringList{};
        QTest::newRow("same port with blanks") << " 1 " << all << all << Plan{} << true << qint16(1)
                                               << true << QStringList{} << QStringList{};
        // Text without a number is not an error. It leaves the current port as it is and gives
        // true, with no question to the port system.
        QTest::newRow("empty text") << "" << all << all << Plan{} << true << qint16(1) << true
                                    << QStringList{} << QStringList{};
        QTest::newRow("not a number") << "COM3" << all << all << Plan{} << true << qint16(1) << true
                                      << QStringList{} << QStringList{};
        QTest::newRow("changes and reopens")
            << " 3 " << all << all << Plan{} << true << qint16(3) << true
            << QStringList{"exists(3)", "isFree(3)"} << QStringList{};
        // The existence check fails first, so isFree(7) is not asked, and the open port 1 is left
        // alone.
        QTest::newRow("does not exist")
            << "7" << all << all << Plan{} << false << qint16(1) << true << QStringList{"exists(7)"}
            << QStringList{message(head + "7:" + kTwice + "Port does not exist")};
        QTest::newRow("does not exist, trimmed text quoted")
            << "  7 " << all << all << Plan{} << false << qint16(1) << true
            << QStringList{"exists(7)"}
            << QStringList{message(head + "7:" + kTwice + "Port does not exist")};
        // Port numbers are qint16, whose largest value is 32767. Cutting 70000 down to 16 bits
        // would give 4464, a different port, so it has to be rejected before the port system is
        // asked.
        QTest::newRow("does not fit 16 bits, never asked")
            << "70000" << all << all << Plan{} << false << qint16(1) << true << QStringList{}
            << QStringList{message(head + "70000:" + kTwice + "Port does not exist")};
        // Digits too many for an integer still count as a number that names no port. They must not
        // fall into the "not a number" case, which would give true without a message.
        QTest::newRow("too many digits for any integer, never asked")
            << "99999999999999999999" << all << all << Plan{} << false << qint16(1) << true
            << QStringList{}
            << QStringList{
                   message(head + "99999999999999999999:" + kTwice + "Port does not exist")};
        QTest::newRow("too many digits, negative")
            << " -99999999999999999999 " << all << all << Plan{} << false << qint16(1) << true
            << QStringList{}
            << QStringList{
                   message(head + "-99999999999999999999:" + kTwice + "Port does not exist")};
        // The tab does not stop the text from being read as 7, but only spaces are removed from
        // the text quoted in the message.
        QTest::newRow("only blanks are trimmed: a tab stays in the quoted text")
            << "\t7 " << all << all << Plan{} << false << qint16(1) << true
            << QStringList{"exists(7)"}
            << QStringList{message(head + "\t7:" + kTwice + "Port does not exist")};
        // -1 fits into qint16, so unlike 70000 it does reach the port system, which says it does
        // not exist.
        QTest::newRow("negative") << "-1" << all << all << Plan{} << false << qint16(1) << true
                                  << QStringList{"exists(-1)"}
                                  << QStringList{
                                         message(head + "-1:" + kTwice + "Port does not exist")};
        QTest::newRow("in use") << "3" << all << Ports{1, 2} << Plan{} << false << qint16(1) << true
                                << QStringList{"exists(3)", "isFree(3)"}
                                << QStringList{message(head + "3:" + kTwice + "Port is in use")};
        // Both checks pass and the control itself refuses the number. Its error text is shown, and
        // port 1 is still selected and open afterwards.
        QTest::newRow("switch refused: the working port stays open")
            << "3" << all << all
            << Plan{fails("SetPortNumber", 16, "Port is in use by minicom (process 42)")} << false
            << qint16(1) << true << QStringList{"exists(3)", "isFree(3)"}
            << QStringList{
                   message(head + "3:" + kTwice + " 16  Port is in use by minicom (process 42)")};
        QTest::newRow("new number refused: still false")
            << "3" << all << all << Plan{fails("SetPortNumber", 8002, "Invalid port number")}
            << false << qint16(1) << true << QStringList{"exists(3)", "isFree(3)"}
            << QStringList{message(head + "3:" + kTwice + " 8002  Invalid port number")};
    }
    void changePort()
    {
        QFETCH(QString, text);
        QFETCH(Ports, existing);
        QFETCH(Ports, free);
        QFETCH(Plan, plan);
        QFETCH(bool, result);
        QFETCH(qint16, portAfter);
        QFETCH(bool, openAfter);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, messages);

        setPorts(existing, free);
        m_serial.open = true;
        apply(plan);

        QCOMPARE(gmCommsModule::ChangePort(text, m_serial), result);
        QCOMPARE(m_serial.portNumber, portAfter);
        QCOMPARE(m_serial.open, openAfter);
        QCOMPARE(m_ports.calls, asked);
        QCOMPARE(shown(), messages);
        // The control is touched only once both checks have passed; the port already there
        // is only asked whether it is open.
        const bool checksFailed = asked.size() < 2 || messages.value(0).endsWith("Port is in use");
        const bool samePort = text.trimmed() == QLatin1String("1");
        const QStringList untouched =
            samePort ? QStringList{"PortNumber", "IsOpen"} : QStringList{"PortNumber"};
        // Rows that reach the control are left out here; changePortOrder checks their call
        // sequence.
        if (checksFailed)
            QCOMPARE(m_serial.calls, untouched);
    }

    // Picking the port already selected normally does nothing, but when it is closed the choice
    // means "open it again". It then goes through the same existence and free checks as a new
    // port.
    void repickClosedPort_data()
    {
        QTest::addColumn<Ports>("existing");
        QTest::addColumn<Ports>("free");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("openAfter");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("messages");

        const QString head = QStringLiteral("Unable to change to port COM1:") + kTwice;
        // PortNumber and IsOpen find the same port closed. One more IsOpen asks whether it can be
        // switched while open, the next two are the closing step with nothing to write, and after
        // the number is set the last three are the opening step seen in openAndClose.
        const QStringList reopen{"PortNumber", "IsOpen",          "IsOpen",
                                 "IsOpen",     "IsOpen",          "SetPortNumber(1)",
                                 "IsOpen",     "SetIsOpen(true)", "IsOpen"};
        // The control stands closed on port 1 in every row, as after a removal.
        QTest::newRow("back again: opened")
            << Ports{1} << Ports{1} << Plan{} << true << true << reopen << QStringList{};
        QTest::newRow("still gone")
            << Ports{} << Ports{} << Plan{} << false << false << QStringList{"PortNumber", "IsOpen"}
            << QStringList{message(head + "Port does not exist")};
        QTest::newRow("taken by another program meanwhile")
            << Ports{1} << Ports{} << Plan{} << false << false
            << QStringList{"PortNumber", "IsOpen"} << QStringList{message(head + "Port is in use")};
        // The number is accepted and only opening fails, so the heading is that of OpenCommPort
        // and not "Unable to change to port".
        QTest::newRow("will not open")
            << Ports{1} << Ports{1} << Plan{fails("SetIsOpen", 13, "Permission denied")} << false
            << false << reopen
            << QStringList{message("Unable to open port " + kTwice + " 13  Permission denied")};
    }
    void repickClosedPort()
    {
        QFETCH(Ports, existing);
        QFETCH(Ports, free);
        QFETCH(Plan, plan);
        QFETCH(bool, result);
        QFETCH(bool, openAfter);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, messages);

        setPorts(existing, free);
        apply(plan);
        QCOMPARE(gmCommsModule::ChangePort(" 1 ", m_serial), result);
        QCOMPARE(m_serial.open, openAfter);
        QCOMPARE(m_serial.portNumber, qint16(1));
        QCOMPARE(m_serial.calls, calls);
        QCOMPARE(shown(), messages);
    }

    // Fixes the order of control calls for a successful move to port 3, from an open port, a
    // closed one and one whose state cannot be read.
    void changePortOrder_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QStringList>("calls");
        // An open port is never closed first: the control switches it.
        QTest::newRow("open: switched by the number")
            << true << Plan{}
            << QStringList{"PortNumber", "IsOpen", "SetPortNumber(3)", "IsOpen", "IsOpen"};
        // After PortNumber and the open check, two reads form the closing step with nothing to
        // write. The number is set next, and the last three calls open the port.
        const QStringList moved{"PortNumber",       "IsOpen", "IsOpen",          "IsOpen",
                                "SetPortNumber(3)", "IsOpen", "SetIsOpen(true)", "IsOpen"};
        QTest::newRow("closed: moved, then opened") << false << Plan{} << moved;
        // Whether it is open cannot be read: closed and moved, as a closed one.
        QStringList closedFirst = moved;
        // Index 3 lies between the two reads of the closing step. Only the first IsOpen fails, so
        // the closing step reads true and has to write false before the number is set.
        closedFirst.insert(3, "SetIsOpen(false)");
        QTest::newRow("open state unreadable: closed first")
            << true << Plan{fails("IsOpen", 8, "Unreadable", 1)} << closedFirst;
    }
    void changePortOrder()
    {
        QFETCH(bool, open);
        QFETCH(Plan, plan);
        QFETCH(QStringList, calls);
        // ChangePort gets to the control only if port 3 both exists and is free.
        m_ports.addFree(3);
        m_serial.open = open;
        apply(plan);
        QVERIFY(gmCommsModule::ChangePort("3", m_serial));
        QCOMPARE(m_serial.calls, calls);
        // Whichever route was taken, the move must end with the port open on the new number.
        QVERIFY(m_serial.open);
        QCOMPARE(m_serial.portNumber, qint16(3));
    }

    // Start-up moves the closed port without opening it; it opens it once its speed is set.
    void moveWithoutOpening_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Ports>("free");
        QTest::addColumn<bool>("result");
        QTest::addColumn<qint16>("portAfter");
        QTest::addColumn<QStringList>("messages");
        QTest::newRow("another port") << "3" << Ports{1, 3} << true << qint16(3) << QStringList{};
        QTest::newRow("the same port") << "1" << Ports{1, 3} << true << qint16(1) << QStringList{};
        QTest::newRow("in use") << "3" << Ports{1} << false << qint16(1)
                                << QStringList{
                                       message(QStringLiteral("Unable to change to port COM3:") +
                                               kTwice + "Port is in use")};
    }
    void moveWithoutOpening()
    {
        QFETCH(QString, text);
        QFETCH(Ports, free);
        QFETCH(bool, result);
        QFETCH(qint16, portAfter);
        QFETCH(QStringList, messages);
        setPorts(Ports{1, 3}, free);
        QCOMPARE(gmCommsModule::ChangePort(text, m_serial, false), result);
        QCOMPARE(m_serial.portNumber, portAfter);
        QVERIFY(!m_serial.open);
        QVERIFY(!m_serial.calls.contains(QStringLiteral("SetIsOpen(true)")));
        QCOMPARE(shown(), messages);
    }

    // The new speed replaces the text before the first comma and the rest is kept: "9600,e,7,2"
    // with " 14400 " becomes "14400,e,7,2".
    void changeSpeed_data()
    {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("messages");

        const QString head = QStringLiteral("Unable to change baud rate for port ") + kTwice;
        QTest::newRow("4800") << "9600,n,8,1"
                              << "4800" << Plan{} << true
                              << QStringList{"LineSettings", "SetLineSettings(4800,n,8,1)"}
                              << QStringList{};
        QTest::newRow("trimmed") << "9600,e,7,2"
                                 << " 14400 " << Plan{} << true
                                 << QStringList{"LineSettings", "SetLineSettings(14400,e,7,2)"}
                                 << QStringList{};
        // A tab is not removed and goes to the control as part of the settings, just as changePort
        // keeps it in its quoted text.
        QTest::newRow("only blanks are trimmed")
            << "9600,n,8,1"
            << " \t4800 " << Plan{} << true
            << QStringList{"LineSettings", "SetLineSettings(\t4800,n,8,1)"} << QStringList{};
        // With no comma there is no old speed to cut off, so the whole text is taken as the rest:
        // "110" and "9600" give "110,9600".
        QTest::newRow("no comma keeps the whole text")
            << "9600"
            << "110" << Plan{} << true << QStringList{"LineSettings", "SetLineSettings(110,9600)"}
            << QStringList{};
        // The empty speed is not caught beforehand. It is written as ",n,8,1", and the false
        // result and the message come from the control's refusal.
        QTest::newRow("empty speed refused")
            << "9600,n,8,1"
            << "" << Plan{fails("SetLineSettings", 380, "Invalid property value")} << false
            << QStringList{"LineSettings", "SetLineSettings(,n,8,1)"}
            << QStringList{message(head + " 380  Invalid property value")};
        // Without the old settings the part after the comma is unknown, so nothing is written.
        QTest::newRow("read fails: told, nothing written")
            << "9600,n,8,1"
            << "4800" << Plan{fails("LineSettings", -2, "No settings")} << false
            << QStringList{"LineSettings"} << QStringList{message(head + "-2  No settings")};
    }
    void changeSpeed()
    {
        QFETCH(QString, settings);
        QFETCH(QString, speed);
        QFETCH(Plan, plan);
        QFETCH(bool, result);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, messages);

        m_serial.lineSettings = settings;
        m_serial.open = true;
        apply(plan);
        QCOMPARE(gmCommsModule::ChangeSpeed(speed, m_serial), result);
        QCOMPARE(m_serial.calls, calls);
        QCOMPARE(shown(), messages);
        // The speed is changed on the open port, with no closing and reopening.
        QVERIFY(m_serial.open);
    }

    void fillPortList_data()
    {
        QTest::addColumn<Ports>("existing");
        QTest::addColumn<Ports>("free");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("messages");

        // Port 5 exists but is not free, so it is dropped. The rest come out in numeric order, 16
        // after 9, where sorting as text would put it first.
        QTest::newRow("free ports in order") << Ports{16, 2, 5, 9} << Ports{9, 2, 16}
                                             << QStringList{"2", "9", "16"} << QStringList{};
        QTest::newRow("17 and above never offered")
            << Ports{17, 18, 3} << Ports{17, 18, 3} << QStringList{"3"} << QStringList{};
        QTest::newRow("none exists")
            << Ports{} << Ports{} << QStringList{}
            << QStringList{message("Unable to find an unused serial port")};
        QTest::newRow("all in use") << Ports{1, 2, 3} << Ports{} << QStringList{}
                                    << QStringList{message("Unable to find an unused serial port")};
        // Ports 1 to 3 are free but do not exist. Only 4 passes both checks.
        QTest::newRow("free but missing is not offered")
            << Ports{4} << Ports{1, 2, 3, 4} << QStringList{"4"} << QStringList{};
    }
    void fillPortList()
    {
        QFETCH(Ports, existing);
        QFETCH(Ports, free);
        QFETCH(QStringList, items);
        QFETCH(QStringList, messages);

        setPorts(existing, free);
        FakeListBox list;
        gmCommsModule::FillPortList(list);

        QCOMPARE(list.items, items);
        // The first entry is selected and raises one selection event. An empty list has no
        // selection and raises none.
        QCOMPARE(list.currentIndex(), items.isEmpty() ? -1 : 0);
        QCOMPARE(list.selectionEvents, items.isEmpty() ? 0 : 1);
        QCOMPARE(shown(), messages);
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(list.toolTips.at(i), QStringLiteral("/dev/fake") + items.at(i));

        // Only ports 1 to 16 are asked about, and a missing one is never probed.
        for (qint16 n = 1; n <= 16; ++n)
            QVERIFY2(m_ports.calls.contains(QStringLiteral("exists(%1)").arg(n)),
                     qPrintable(QString::number(n)));
        for (const QString& call : m_ports.calls)
            QVERIFY2(!call.contains("(17)") && !call.contains("(18)"), qPrintable(call));
        QCOMPARE(freeAskedBeforeExists(existing), QStringList{});
    }

    void refillPortList_data()
    {
        QTest::addColumn<Ports>("existing");
        QTest::addColumn<Ports>("free");
        QTest::addColumn<bool>("open"); // the control is on port 3
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<int>("shownBefore");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("selected");

        const QStringList old{"1", "3", "9"};
        QTest::newRow("a new port appears, the shown one stays shown")
            << Ports{1, 2, 3, 9} << Ports{1, 2, 3, 9} << true << old << 1
            << QStringList{"1", "2", "3", "9"} << 2;
        QTest::newRow("the open port counts as free")
            << Ports{1, 3} << Ports{1} << true << old << 1 << QStringList{"1", "3"} << 1;
        QTest::newRow("a closed port held elsewhere is left out, shown one gone: none shown")
            << Ports{1, 3} << Ports{1} << false << old << 1 << QStringList{"1"} << -1;
        QTest::newRow("a removed port is gone")
            << Ports{1, 9} << Ports{1, 9} << false << old << 1 << QStringList{"1", "9"} << -1;
        QTest::newRow("nothing was shown: nothing is")
            << Ports{1, 3} << Ports{1, 3} << true << old << -1 << QStringList{"1", "3"} << -1;
        QTest::newRow("none left, and no message")
            << Ports{} << Ports{} << false << old << 2 << QStringList{} << -1;
        QTest::newRow("17 and above never offered")
            << Ports{3, 17} << Ports{3, 17} << false << QStringList{} << -1 << QStringList{"3"}
            << -1;
    }
    void refillPortList()
    {
        QFETCH(Ports, existing);
        QFETCH(Ports, free);
        QFETCH(bool, open);
        QFETCH(QStringList, before);
        QFETCH(int, shownBefore);
        QFETCH(QStringList, items);
        QFETCH(int, selected);

        setPorts(existing, free);
        m_serial.portNumber = 3;
        m_serial.open = open;
        FakeListBox list;
        for (const QString& item : before)
            list.addItem(item, "old");
        list.current = shownBefore;
        gmCommsModule::refillPortList(list, m_serial);

        QCOMPARE(list.items, items);
        QCOMPARE(list.currentIndex(), selected);
        QCOMPARE(list.selectionEvents, 0);
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(list.toolTips.at(i), QStringLiteral("/dev/fake") + items.at(i));
        QCOMPARE(shown(), QStringList{});
        // The system is looked at afresh first; the control is only read, never changed.
        QCOMPARE(m_ports.calls.value(0), QStringLiteral("refresh"));
        for (const QString& call : m_serial.calls)
            QVERIFY2(call == "IsOpen" || call == "PortNumber", qPrintable(call));
        QCOMPARE(m_ports.calls.contains("isFreeNow(3)"), !open && existing.contains(3));
        QCOMPARE(freeAskedBeforeExists(existing), QStringList{});
        // It never waits for an answer: nothing was pending, nothing is waited for.
        QVERIFY(!m_ports.calls.contains("isFree(3)"));
        QVERIFY(!m_ports.waitedFor());
    }

    void refillPortListShowsPortsAsTheyAreKnown_data()
    {
        QTest::addColumn<Ports>("free");
        QTest::addColumn<Ports>("pending");   // all of 1 to 9 exist; the control is on 3
        QTest::addColumn<int>("shownBefore"); // in {"1", "3", "9"}
        QTest::addColumn<QStringList>("atOnce");
        QTest::addColumn<QStringList>("settled");
        QTest::addColumn<QString>("selected"); // after settling, "" for none

        QTest::newRow("the open port at once, the others put in their places")
            << Ports{1, 5, 9} << Ports{1, 2, 5, 9} << 1 << QStringList{"3"}
            << QStringList{"1", "3", "5", "9"} << "3";
        QTest::newRow("a port found held is never listed")
            << Ports{9} << Ports{1, 9} << 1 << QStringList{"3"} << QStringList{"3", "9"} << "3";
        QTest::newRow("the shown port is kept when it turns out free")
            << Ports{1, 9} << Ports{9} << 2 << QStringList{"1", "3"} << QStringList{"1", "3", "9"}
            << "9";
        QTest::newRow("the shown port turns out held: none shown")
            << Ports{1} << Ports{9} << 2 << QStringList{"1", "3"} << QStringList{"1", "3"} << "";
        QTest::newRow("nothing pending: nothing waited for")
            << Ports{1, 9} << Ports{} << 0 << QStringList{"1", "3", "9"}
            << QStringList{"1", "3", "9"} << "1";
    }
    void refillPortListShowsPortsAsTheyAreKnown()
    {
        QFETCH(Ports, free);
        QFETCH(Ports, pending);
        QFETCH(int, shownBefore);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, settled);
        QFETCH(QString, selected);

        setPorts(Ports{1, 2, 3, 4, 5, 6, 7, 8, 9}, free);
        m_ports.pending = QSet<qint16>(pending.begin(), pending.end());
        m_serial.portNumber = 3;
        m_serial.open = true;
        FakeListBox list;
        for (const char* item : {"1", "3", "9"})
            list.addItem(item);
        list.current = shownBefore;
        const QString before = list.currentText();
        gmCommsModule::refillPortList(list, m_serial);

        // What is not known yet is not offered, and the list does not wait for it.
        QCOMPARE(list.items, atOnce);
        QCOMPARE(list.currentText(), atOnce.contains(before) ? before : QString());
        QCOMPARE(m_ports.waitedFor(), !pending.isEmpty());
        for (const QString& call : m_ports.calls)
            QVERIFY2(!call.startsWith("isFree("), qPrintable(call));

        m_ports.settle();
        QCOMPARE(list.items, settled);
        QCOMPARE(list.currentText(), selected);
        QCOMPARE(list.selectionEvents, 0);
        for (int i = 0; i < settled.size(); ++i)
            QCOMPARE(list.toolTips.at(i), QStringLiteral("/dev/fake") + settled.at(i));
        QVERIFY(!m_ports.waitedFor());
        QCOMPARE(shown(), QStringList{});
    }

    void aForgottenListGetsNoLaterPorts()
    {
        // The window closes while the processes are still looked at.
        setPorts(Ports{1, 2}, Ports{1, 2});
        m_ports.pending = {2};
        FakeListBox list;
        gmCommsModule::refillPortList(list, m_serial);
        QCOMPARE(list.items, QStringList{"1"});
        QVERIFY(m_ports.waitedFor());
        gmCommsModule::forgetPortList();
        QVERIFY(!m_ports.waitedFor());
        m_ports.settle();
        QCOMPARE(list.items, QStringList{"1"});
    }

    // With no port system registered both questions answer false. This undoes what init() set up
    // for the row.
    void noPortSystemMeansNoPorts()
    {
        gmCommsModule::usePortSystem(nullptr);
        QVERIFY(!gmCommsModule::PortExists(1));
        QVERIFY(!gmCommsModule::PortIsFree(1));
    }

    void fillSpeedList()
    {
        FakeListBox list;
        gmCommsModule::FillSpeedList(list);
        QCOMPARE(list.items,
                 (QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "14400"}));
        // 9600 is preselected, the same speed that InitialisePort sets in "9600,n,8,1", so list
        // and control agree at the start.
        QCOMPARE(list.currentText(), QStringLiteral("9600"));
        QCOMPARE(list.selectionEvents, 1);
        QCOMPARE(shown(), QStringList{});
    }
};

// Runs the tests with a QCoreApplication and no GUI. The list and the message boxes are fakes, so
// no display is needed.
QTEST_GUILESS_MAIN(TestCommsModule)
#include "tst_commsmodule.moc"
