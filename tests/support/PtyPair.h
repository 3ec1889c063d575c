// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QTest>

/// A pair of linked pseudo-terminals made by socat, reachable through the links `a` and `b`.
/// Started again, it makes a new pair under the same links, as a device does that comes back.
class PtyPair
{
public:
    PtyPair(const QString& linkA, const QString& linkB) : a(linkA), b(linkB) {}
    ~PtyPair() { stop(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    /// Starts socat and waits until both links are there; a loaded machine can take a while.
    bool start()
    {
        QFile::remove(a);
        QFile::remove(b);
        m_socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + a,
                                                QStringLiteral("pty,raw,echo=0,link=") + b});
        if (!m_socat.waitForStarted(kWaitMs))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!linked() && waited.elapsed() < kWaitMs)
            QTest::qWait(10);
        return linked();
    }

    /// A clean end: socat closes both sides and removes its links, as a device node goes with
    /// its device. False when socat had to be killed.
    bool stop()
    {
        bool clean = true;
        if (m_socat.state() != QProcess::NotRunning) {
            m_socat.terminate();
            clean = m_socat.waitForFinished(kWaitMs);
            if (!clean)
                kill();
        }
        QFile::remove(a);
        QFile::remove(b);
        return clean;
    }

    /// An abrupt end: socat dies at once and leaves its links behind.
    void kill()
    {
        m_socat.kill();
        m_socat.waitForFinished(kWaitMs);
    }

    const QString a;
    const QString b;

private:
    static constexpr int kWaitMs = 30000;

    bool linked() const { return QFileInfo::exists(a) && QFileInfo::exists(b); }

    QProcess m_socat;
};
