// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary lock files (anyone may write to the lock folder) under the lock reader. A lock
// reads as live only when the process it names exists; a text lock naming this process,
// blank-padded as UUCP writes it, with anything on its later lines, reads as live.
#include "platform/SerialPortSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

using platform::SerialPortSystem;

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
        if (!SerialPortSystem::lockIsLive(lockPath()))
            std::abort();
        return 0;
    }

    writeLock(rest);
    if (!SerialPortSystem::lockIsLive(lockPath()))
        return 0;
    // Live: the lock must name an existing process, as a 4-byte binary pid or as the
    // decimal number on its first line.
    const QByteArray head = rest.left(128);
    qint32 binary = 0;
    if (head.size() == 4)
        std::memcpy(&binary, head.constData(), sizeof binary);
    bool isNumber = false;
    const qint64 text = head.split('\n').value(0).trimmed().toLongLong(&isNumber);
    if (!processExists(binary) && !(isNumber && processExists(text)))
        std::abort();
    return 0;
}
