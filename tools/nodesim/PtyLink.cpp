// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyLink.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace nodesim {

bool PtyLink::open(QString* error)
{
    // openpty writes the slave's device path into this buffer.
    char name[256] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
        *error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(qt_error_string(errno));
        return false;
    }
    // The slave is made raw at 9600 baud, so bytes pass unchanged with no echo or line editing.
    // The master is non-blocking, so reads and writes report EAGAIN instead of stalling, and both
    // ends are close-on-exec.
    termios tio {};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::cfsetspeed(&tio, B9600);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // m_path is the slave device the link will name.
    m_path = QFile::decodeName(name);
    return pointLink(error);
}

void PtyLink::close()
{
    // Each side is closed only if open, and both are set to -1, so a second close does nothing.
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_master = m_slave = -1;
}

void PtyLink::removeLink() const
{
    const QByteArray link = QFile::encodeName(m_link);
    char target[256] = {};
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    // The link is removed only while it still points at this pty's slave. A link repointed by
    // another process, or one never made, is left alone.
    if (!m_path.isEmpty() && n > 0 && QFile::decodeName(QByteArray(target, n)) == m_path)
        ::unlink(link.constData());
}

bool PtyLink::pointLink(QString* error)
{
    const QByteArray link = QFile::encodeName(m_link);
    struct stat st {};
    // A regular file or directory at the link path is never replaced; only an existing link is.
    if (::lstat(link.constData(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        *error = QStringLiteral("%1 exists and is not a link; not replacing it").arg(m_link);
        return false;
    }
    // Made beside it and renamed over it, so the station never finds the link missing.
    const QByteArray tmp = link + ".new" + QByteArray::number(::getpid());
    ::unlink(tmp.constData());
    // rename replaces the old link in one step, so a reader sees the old target or the new one. On
    // failure the temporary link is removed.
    if (::symlink(QFile::encodeName(m_path).constData(), tmp.constData()) != 0
        || ::rename(tmp.constData(), link.constData()) != 0) {
        *error = QStringLiteral("cannot make the link %1: %2").arg(m_link, qt_error_string(errno));
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

} // namespace nodesim
