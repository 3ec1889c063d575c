// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/// Another program holding a device open among a crowd of other descriptors (one pipe's
/// end, duplicated): the open files the holder scan has to look through. As root the
/// crowd may pass the usual limit of open files, as another user's programs do.
class CrowdedHolder
{
public:
    /// Holds `device` (none when empty) and up to `crowd` descriptors more; returns once
    /// the child has them all.
    CrowdedHolder(const QString& device, int crowd)
    {
        const QByteArray path = QFile::encodeName(device);
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max;
            if (::geteuid() == 0 && limit.rlim_max < rlim_t(crowd) + 64)
                limit.rlim_cur = limit.rlim_max = rlim_t(crowd) + 64;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = limit.rlim_max;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            if (!path.isEmpty() && ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0)
                ::_exit(1);
            int crowdPipe[2];
            if (::pipe(crowdPipe) != 0)
                ::_exit(1);
            int held = 0;
            while (held < crowd && ::dup(crowdPipe[0]) >= 0)
                ++held;
            const ssize_t told = ::write(ready[1], &held, sizeof held);
            (void)told;
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        if (m_pid > 0 && ::read(ready[0], &m_held, sizeof m_held) != ssize_t(sizeof m_held))
            m_held = -1;
        ::close(ready[0]);
    }
    ~CrowdedHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    CrowdedHolder(const CrowdedHolder&) = delete;
    CrowdedHolder& operator=(const CrowdedHolder&) = delete;

    /// The child's number; 0 or less when it did not start.
    pid_t pid() const { return m_held >= 0 ? m_pid : -1; }
    /// How many descriptors of the crowd it holds; -1 when it could not hold the device.
    int held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_held = -1;
};
