// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <thread>
#include <unistd.h>

/// Writes a fixed pseudo-random stream to a device as fast as it takes it, from a thread of
/// its own; counts the times the device was full (a write refused for lack of room). Given
/// a frame size and a pause, it writes one frame per write and pauses after each, as a
/// radio broadcasting does.
class FloodWriter
{
public:
    static QByteArray stream(qsizetype size)
    {
        std::mt19937 random(14);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random());
        return bytes;
    }

    FloodWriter(const QString& device, qsizetype size) : FloodWriter(device, stream(size)) {}
    FloodWriter(const QString& device, QByteArray bytes, qsizetype frameSize = 4096,
                std::chrono::microseconds pause = {})
        : m_bytes(std::move(bytes)), m_frameSize(frameSize), m_pause(pause)
    {
        m_fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd >= 0)
            m_thread = std::thread([this] { run(); });
    }
    ~FloodWriter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    const QByteArray& bytes() const { return m_bytes; }
    qsizetype written() const { return m_written; }
    bool done() const { return m_written == m_bytes.size(); }
    int timesFull() const { return m_full; }

private:
    void run()
    {
        while (!m_stop && m_written < m_bytes.size()) {
            const qsizetype chunk = std::min(m_frameSize, m_bytes.size() - m_written);
            const ssize_t n = ::write(m_fd, m_bytes.constData() + m_written, size_t(chunk));
            if (n > 0) {
                m_written += n;
                if (m_pause.count() > 0)
                    std::this_thread::sleep_for(m_pause);
            } else if (n < 0 && errno == EAGAIN) {
                ++m_full;
                pollfd room{m_fd, POLLOUT, 0};
                ::poll(&room, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                return;
            }
        }
    }

    const QByteArray m_bytes;
    const qsizetype m_frameSize;
    const std::chrono::microseconds m_pause;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<qsizetype> m_written{0};
    std::atomic<int> m_full{0};
    std::thread m_thread;
};
