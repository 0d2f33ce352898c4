// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Pty.h"

#include <QFile>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

// Windows has no pseudo-terminals; its suites use the program folder only.
#ifndef _WIN32
PtyPair::PtyPair()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // On failure both descriptors stay -1, so ok() reports false and every other call does
    // nothing.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    // Raw on both sides: no echo, no line discipline changing CR or LF.
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The descriptors are stored only once the slave is raw and the master non-blocking.
    m_master = master;
    m_slave = slave;
    m_slavePath = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    closeMaster();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::linkAs(const QString& folder, int portNumber) const
{
    // Any earlier link is removed first, because QFile::link does not overwrite an existing entry.
    const QString link = folder + QStringLiteral("/com") + QString::number(portNumber);
    QFile::remove(link);
    return QFile::link(m_slavePath, link);
}

void PtyPair::write(const QByteArray& bytes) const
{
    qsizetype done = 0;
    // With the master non-blocking, a full buffer gives EAGAIN: wait up to 1 s for room, then try
    // again. EINTR retries at once, and any other error drops the rest.
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p { m_master, POLLOUT, 0 };
            ::poll(&p, 1, 1000);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

QByteArray PtyPair::read(int waitMs) const
{
    QByteArray out;
    if (m_master < 0)
        return out;
    // Only the first byte is waited for up to waitMs; after that, reading continues while more
    // arrives within 20 ms of the last chunk.
    pollfd p { m_master, POLLIN, 0 };
    if (::poll(&p, 1, waitMs) <= 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, n);
        // A short pause lets bytes that are still on their way join this read.
        pollfd more { m_master, POLLIN, 0 };
        if (::poll(&more, 1, 20) <= 0)
            break;
    }
    return out;
}

bool PtyPair::waitTaken(int waitMs) const
{
    // The slave's input queue is the station's: it is empty once the station read it.
    for (int waited = 0;; ++waited) {
        int queued = 0;
        if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &queued) != 0)
            return false;
        if (queued == 0)
            return true;
        if (waited >= waitMs)
            return false;
        ::usleep(1000);
    }
}

void PtyPair::closeMaster()
{
    if (m_master >= 0) {
        ::close(m_master);
        // Setting -1 keeps a second call, or the destructor, from closing the descriptor again.
        m_master = -1;
    }
}

bool PtyPair::hangUpAsDriver() const
{
    return m_slave >= 0 && ::ioctl(m_slave, TIOCVHANGUP) == 0;
}

#endif

bool ProgramFolder::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile f(file(name));
    // True only when the file opened and every byte was written; any existing content is truncated
    // away.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray ProgramFolder::readFile(const QString& name) const
{
    QFile f(file(name));
    // A file that cannot be opened reads the same as an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
