// SPDX-License-Identifier: GPL-3.0-or-later
#include "gmCommsModule.h"

#include "platform/ListBox.h"
#include "platform/PortSystem.h"
#include "platform/SerialPort.h"
#include "protocol/CivText.h"
#include "ui/gmOstrelGlobal.h"

#include <QList>

#include <limits>
#include <optional>

namespace gmCommsModule {

namespace {

platform::PortSystem* g_ports = nullptr;

const QString kCrLfTwice = QStringLiteral("\r\n\r\n");

QString failureText(const platform::Failure& failure)
{
    return numberText(failure.number) + QStringLiteral("  ") + failure.description;
}

/// Opens or closes the port unless it already is so; a failed first read counts as the
/// other state. Answers from a fresh read, not from the write.
bool switchPort(platform::SerialPort& port, bool open, const QString& failureHead)
{
    const platform::Reading<bool> before = port.IsOpen();
    if (!before.ok() || before.value != open) {
        platform::Status latest = before.failure;
        if (const platform::Status write = port.SetIsOpen(open))
            latest = write;
        if (latest)
            gmOstrelGlobal::ShowMessage(failureHead + kCrLfTwice + failureText(*latest));
    }
    const platform::Reading<bool> after = port.IsOpen();
    return after.ok() && after.value == open;
}

/// A whole decimal number, however long: an optional sign and digits 0 to 9.
bool isWholeNumber(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    const qsizetype digits = i;
    while (i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'))
        ++i;
    if (i == digits)
        return false;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    return i == text.size();
}

QString changePortText(const QString& portText)
{
    return QStringLiteral("Unable to change to port COM") + portText + QStringLiteral(":") +
           kCrLfTwice;
}

} // namespace

void usePortSystem(platform::PortSystem* ports)
{
    g_ports = ports;
}

QString numberText(qint32 number)
{
    // A negative number already carries its "-"; the others get a blank in its place.
    return number < 0 ? QString::number(number) : QStringLiteral(" ") + QString::number(number);
}

void InitialisePort(platform::SerialPort& port)
{
    // Every setting is tried even when an earlier one was refused; nobody is told.
    (void)port.SetFlowControl(0);
    (void)port.SetInputFormat(0);
    (void)port.SetLineSettings(QStringLiteral("9600,n,8,1"));
    (void)port.SetParityErrorChar(QStringLiteral("?"));
    (void)port.SetDtrOn(true);
    (void)port.SetDiscardNulls(false);
    (void)port.SetRtsOn(true);
    (void)port.SetEofWatch(false);
    (void)port.SetReceiveBufferSize(1024);
    (void)port.SetReadLength(0);
    (void)port.SetTransmitBufferSize(512);
    (void)port.SetReceiveThreshold(1);
    (void)port.SetSendThreshold(1);
}

bool OpenCommPort(platform::SerialPort& port)
{
    return switchPort(port, true, QStringLiteral("Unable to open port "));
}

bool CloseCommPort(platform::SerialPort& port)
{
    return switchPort(port, false, QStringLiteral("Unable to close port "));
}

bool TransmitData(platform::SerialPort& port, const QByteArray& bytes)
{
    // Send ignores the result, so a failure of the port itself is told here and the
    // program goes on.
    const platform::Reading<bool> open = port.IsOpen();
    platform::Status failure = open.failure;
    if (!failure) {
        if (!open.value) {
            gmOstrelGlobal::ShowWarning(QStringLiteral("Unable to Transmit Data - Port is Closed"));
            return false;
        }
        failure = port.WriteBytes(bytes);
        if (!failure)
            return true;
    }
    gmOstrelGlobal::ShowMessage(QStringLiteral("Unable to Transmit Data") + kCrLfTwice +
                                failureText(*failure));
    return false;
}

bool PortExists(qint16 port)
{
    return g_ports && g_ports->exists(port);
}

bool PortIsFree(qint16 port)
{
    return g_ports && g_ports->isFree(port);
}

void FillSpeedList(platform::ListBox& list)
{
    static const char* const kSpeeds[] = {"110",  "300",  "600",  "1200",
                                          "2400", "4800", "9600", "14400"};
    for (const char* speed : kSpeeds)
        list.addItem(QString::fromLatin1(speed));
    list.setCurrentIndex(6);
}

namespace {

struct PortEntry
{
    qint16 number = 0;
    QString toolTip;
};

/// The ports among 1 to 16 that exist and are free; `own`, the port the control has open,
/// counts as free. Without `wait`, a port whose use is not known yet is left out, and
/// `pending` says so.
QList<PortEntry> freePorts(qint16 own, bool wait, bool* pending = nullptr)
{
    QList<PortEntry> entries;
    for (qint16 n = kFirstPort; n <= kLastPort; ++n) {
        // A port that does not exist is never probed.
        if (!PortExists(n))
            continue;
        if (n != own) {
            const std::optional<bool> free = wait ? PortIsFree(n) : g_ports->isFreeNow(n);
            if (!free && pending)
                *pending = true;
            if (!free.value_or(false))
                continue;
        }
        entries.append({n, g_ports->describe(n)});
    }
    return entries;
}

qint16 ownPort(platform::SerialPort& port)
{
    const platform::Reading<bool> open = port.IsOpen();
    const platform::Reading<qint16> number = port.PortNumber();
    return open.ok() && open.value && number.ok() ? number.value : qint16(0);
}

/// Makes the list hold the free ports known now, keeping the entries it has where they
/// stay, with `shown` selected if it is there; the ports still being looked at follow as
/// they are known.
void showFreePorts(platform::ListBox& list, platform::SerialPort& port, const QString& shown)
{
    bool pending = false;
    const QList<PortEntry> entries =
        g_ports ? freePorts(ownPort(port), false, &pending) : QList<PortEntry>{};
    int i = 0;
    for (const PortEntry& entry : entries) {
        while (i < list.count() && list.itemText(i).toInt() < entry.number)
            list.removeItem(i);
        if (i < list.count() && list.itemText(i).toInt() == entry.number)
            ++i;
        else
            list.insertItem(i++, QString::number(entry.number), entry.toolTip);
    }
    while (i < list.count())
        list.removeItem(i);
    int keep = -1;
    for (int j = 0; j < list.count() && !shown.isEmpty(); ++j)
        if (list.itemText(j) == shown)
            keep = j;
    list.selectQuietly(keep);
    if (pending)
        // An entry shown before that was not known yet is shown again once it is found.
        g_ports->whenSettled([&list, &port, shown] {
            const QString now = list.currentText();
            showFreePorts(list, port, now.isEmpty() ? shown : now);
        });
}

} // namespace

void FillPortList(platform::ListBox& list)
{
    const QList<PortEntry> entries = g_ports ? freePorts(0, true) : QList<PortEntry>{};
    for (const PortEntry& entry : entries)
        list.addItem(QString::number(entry.number), entry.toolTip);
    if (!entries.isEmpty())
        list.setCurrentIndex(0);
    else
        gmOstrelGlobal::ShowMessage(QStringLiteral("Unable to find an unused serial port"));
}

void refillPortList(platform::ListBox& list, platform::SerialPort& port)
{
    const QString shown = list.currentText();
    if (g_ports)
        g_ports->refresh();
    list.clear();
    showFreePorts(list, port, shown);
}

void forgetPortList()
{
    if (g_ports)
        g_ports->whenSettled({});
}

bool ChangePort(QString portText, platform::SerialPort& port, bool open)
{
    bool result = true;
    const platform::Reading<qint16> current = port.PortNumber();
    portText = protocol::trimBlanks(portText).toString();

    bool isNumber = false;
    const qlonglong number = portText.toLongLong(&isNumber, 10);
    // Digits too many for any integer are still a number, one that does not fit.
    const bool tooLong = !isNumber && isWholeNumber(portText);
    if (!isNumber && !tooLong)
        return result;
    if (isNumber && current.ok() && number == current.value) {
        // The same port: nothing to do while it is open. A closed one (after a removal, a
        // failed open or a failed change) is opened again, unless the caller opens it.
        const platform::Reading<bool> isOpen = port.IsOpen();
        if (!open || (isOpen.ok() && isOpen.value))
            return result;
    }

    const bool fits = isNumber && number >= std::numeric_limits<qint16>::min() &&
                      number <= std::numeric_limits<qint16>::max();
    const qint16 n = fits ? qint16(number) : qint16(0);
    if (!fits || !PortExists(n)) {
        gmOstrelGlobal::ShowMessage(changePortText(portText) +
                                    QStringLiteral("Port does not exist"));
        return false;
    }
    if (!PortIsFree(n)) {
        gmOstrelGlobal::ShowMessage(changePortText(portText) + QStringLiteral("Port is in use"));
        return false;
    }
    // An open port is switched by the number itself: the control opens the new port beside
    // it and closes the working one only then, so a port that turns out not to open never
    // costs the operator the one that works. A closed one is simply moved.
    const platform::Reading<bool> isOpen = port.IsOpen();
    if ((!isOpen.ok() || !isOpen.value) && !CloseCommPort(port))
        return false;

    const platform::Status write = port.SetPortNumber(n);
    if (write) {
        gmOstrelGlobal::ShowMessage(changePortText(portText) + failureText(*write));
        result = false;
    }
    if (!open)
        return result;
    // Opens the moved port; after a refused switch the working port is still open.
    const bool opened = OpenCommPort(port);
    return write ? result : opened;
}

bool ChangeSpeed(QString speedText, platform::SerialPort& port)
{
    const QString message = QStringLiteral("Unable to change baud rate for port ") + kCrLfTwice;
    const platform::Reading<QString> settings = port.LineSettings();
    if (!settings.ok()) {
        // Nobody above handles this read either; tell the operator and go on.
        gmOstrelGlobal::ShowMessage(message + failureText(*settings.failure));
        return false;
    }
    speedText = protocol::trimBlanks(speedText).toString();
    const qsizetype comma = settings.value.indexOf(QLatin1Char(','));
    const QString rest = comma < 0 ? settings.value : settings.value.mid(comma + 1);
    if (const platform::Status write =
            port.SetLineSettings(speedText + QStringLiteral(",") + rest)) {
        gmOstrelGlobal::ShowMessage(message + failureText(*write));
        return false;
    }
    return true;
}

} // namespace gmCommsModule
