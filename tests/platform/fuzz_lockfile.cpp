// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary lock files (anyone may write to the lock folder) under the lock reader. A lock
// held by a process names one that exists; one held without a pid names none that does (a
// fresh lock nobody can read a pid from); a text lock naming this process, blank-padded as
// UUCP writes it, with anything on its later lines, reads as held by it.
#include "platform/PortUse.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using platform::PortUse;

namespace {

QString lockPath()
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("LCK..ttyUSB0"));
    return path;
}

void writeLock(const QByteArray& content)
{
    QFile file(lockPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        std::abort();
}

bool isText(const QByteArray& bytes)
{
    for (char c : bytes)
        if (!(c >= 0x20 && c < 0x7f) && c != '\n' && c != '\r' && c != '\t')
            return false;
    return true;
}

bool processExists(qint64 pid)
{
    return pid > 0 && QDir(QStringLiteral("/proc/%1").arg(pid)).exists();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    if (data[0] & 1) {
        // This process's own lock: up to nine blanks or tabs, the pid, a line feed, then
        // whatever the fuzzer gives, within the first 128 bytes.
        const qsizetype padding = qMin<qsizetype>(rest.size(), 9);
        QByteArray content;
        for (qsizetype i = 0; i < padding; ++i)
            content += rest[i] & 1 ? ' ' : '\t';
        content += QByteArray::number(qint64(::getpid())) + '\n' + rest.mid(padding);
        writeLock(content);
        if (PortUse::readLock(lockPath()).pid != ::getpid())
            std::abort();
        return 0;
    }

    writeLock(rest);
    const PortUse::Lock lock = PortUse::readLock(lockPath());
    if (lock.state != PortUse::LockState::Held)
        return 0;
    // The pid as a 4-byte binary number, or as the leading number of the text.
    const QByteArray head = rest.left(256);
    qint32 binary = 0;
    if (head.size() == 4)
        std::memcpy(&binary, head.constData(), sizeof binary);
    qsizetype start = 0;
    while (start < head.size() && (head[start] == ' ' || head[start] == '\t'))
        ++start;
    qsizetype end = start;
    while (end < head.size() && end - start < 19 && head[end] >= '0' && head[end] <= '9')
        ++end;
    const qint64 text = head.mid(start, end - start).toLongLong();
    if (lock.pid > 0) {
        if (!processExists(lock.pid) || (lock.pid != binary && lock.pid != text))
            std::abort();
    } else if (isText(head) ? processExists(text) : head.size() == 4 && processExists(binary)) {
        std::abort();
    }
    return 0;
}
