// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port's system calls on Linux: device nodes and their majors, flock, poll
// and the UUCP-style lock files of QSerialPort.
#include "link/PortPlatform.h"

#include "link/PortSetting.h"

#ifndef Q_OS_WIN

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace vt::portsys {

namespace {
SerialPort::NodeStamp stampOf(const struct stat& st)
{
    return { quint64(st.st_dev), quint64(st.st_ino), quint64(st.st_rdev),
             qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec, {} };
}

// Whether pid names no process at all; a process of another user still counts.
bool ended(qint64 pid)
{
    return pid > 0 && pid_t(pid) == pid && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Whether a lock file names a live process of this machine, other than this one.
std::optional<LockHolder> lockFileHolder(const QString& file)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (file.isEmpty() || !QFileInfo::exists(file) || !QLockFile(file).getLockInfo(&pid, &host, &app))
        return std::nullopt;
    const bool here = host.isEmpty() || host == QSysInfo::machineHostName();
    if (pid <= 0 || pid == ::getpid() || !here || ended(pid))
        return std::nullopt;
    return LockHolder { pid, app };
}

// The process holding a flock on the device node, from the kernel's lock table; 0 when
// none does.
qint64 flockHolder(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    // "1: FLOCK  ADVISORY  WRITE 812 00:05:431 0 EOF": major and minor in hex.
    const QByteArray want = QStringLiteral("%1:%2:%3")
                                .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                                .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                                .arg(quint64(st.st_ino))
                                .toLatin1();
    // A /proc file reports no size: read until it ends, not until its size.
    const QByteArray table = locks.read(1024 * 1024);
    for (const QByteArray& line : table.split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() >= 6 && f[1] == "FLOCK" && f[5] == want)
            return f[4].toLongLong();
    }
    return 0;
}
} // namespace

QStringList& StableNameFolders()
{
    static QStringList folders { QStringLiteral("/dev/serial/by-id"), QStringLiteral("/dev/serial/by-path") };
    return folders;
}

QStringList DeviceNames(const QString& device)
{
    QStringList names { device };
    for (const QString& folder : StableNameFolders()) {
        const QDir dir(folder);
        for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            if (link.isSymLink() && link.canonicalFilePath() == device)
                names << link.absoluteFilePath();
        }
    }
    return names;
}

std::optional<LockHolder> HolderOf(const QString& device)
{
    if (const qint64 pid = flockHolder(device))
        return LockHolder { pid, {} };
    // A program names its lock file after the name it opened: by-id or by-path as well as
    // the kernel's.
    for (const QString& name : DeviceNames(device)) {
        if (auto holder = lockFileHolder(PortLockFile(name)))
            return holder;
    }
    return std::nullopt;
}

QString DevicePath(int portNumber, const QString& programDir)
{
    const QString local = ComLinkPath(programDir, portNumber);
    // A dangling link still counts: opening it then fails with a message naming it,
    // rather than silently talking to a different port.
    const QFileInfo info(local);
    if (info.isSymLink() || info.exists())
        return local;
    return QStringLiteral("/dev/ttyS") + QString::number(portNumber - 1);
}

QString ResolveDevice(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString StrangerPlace(const QString& target)
{
    return target;
}

bool SaysOnlyHungUp(const QString& reason)
{
    for (int e : { 0, ENOENT, EIO, ENXIO, ENODEV }) {
        if (reason == QString::fromLocal8Bit(std::strerror(e)))
            return true;
    }
    return false;
}

LockResult LockDevice(const QString& device, int* fd, SerialPort::NodeStamp* node, QString* why)
{
    // Who holds the line is read before it is opened: a program's lock file, or a flock
    // in the kernel's table. The open itself would touch its line (our settings below
    // apply to every user of the terminal).
    if (HolderOf(device))
        return LockResult::Busy;
    // O_NOCTTY: never the controlling terminal; O_NONBLOCK: no wait for carrier.
    const int held = ::open(QFile::encodeName(device).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (held < 0) {
        if (errno == EBUSY)
            return LockResult::Busy;
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return LockResult::Failed;
    }
    // The very first call on the new descriptor: a terminal nobody has set up is cooked,
    // and the kernel echoes every byte it receives back onto the line (the node's own
    // sentence) and turns CR into LF in what is read. QSerialPort opens the device again
    // afterwards; it reads these settings, keeps them to restore on close, and sets the
    // line raw itself, so nothing later turns the echo back on.
    termios tio {};
    if (::tcgetattr(held, &tio) == 0) {
        const bool cooked = (tio.c_lflag & (ICANON | ECHO)) != 0;
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(held, TCSANOW, &tio);
        // The kernel hands the line discipline bytes from the open on, and no program
        // can set a terminal before opening it: what came in while it was cooked had
        // its CRs turned into LFs, which would run sentences together into one log line.
        // Dropped, as any sentence the open cuts into is.
        if (cooked)
            ::tcflush(held, TCIFLUSH);
    }
    // The lock is taken on the device itself, whatever name led to it. flock binds root
    // as well (unlike the terminal's exclusive mode), is keyed by the device node rather
    // than a name, and dies with the process, so no stale lock is left. It comes after the
    // raw setting, which cannot wait; someone who took it since the look above wins.
    if (::flock(held, LOCK_EX | LOCK_NB) != 0) {
        ::close(held);
        return LockResult::Busy;
    }
    struct stat st {};
    ::fstat(held, &st);
    *node = stampOf(st);
    *fd = held;
    return LockResult::Taken;
}

void ReleaseLock(int* fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// Stops at the end of file, EIO or ENODEV of a line that is gone.
QByteArray Drain(int fd, qsizetype max)
{
    QByteArray got;
    char chunk[4096];
    while (got.size() < max) {
        const ssize_t n = ::read(fd, chunk, size_t(std::min<qsizetype>(sizeof chunk, max - got.size())));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        got.append(chunk, n);
    }
    return got;
}

QByteArray DrainPort(QSerialPort& port, qsizetype max)
{
    return Drain(port.handle(), max);
}

// The other side of a pty closed, or a USB adapter pulled (the driver hangs the tty
// up). Qt 6.6 to 6.8 take the end-of-file reads that follow for "no data" and report
// nothing, so the port asks the kernel.
bool HungUp(int fd)
{
    pollfd p { fd, POLLIN, 0 };
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A device this user may not write is refused for that reason, not for being in use.
bool PermissionMeansBusy(const QString& device)
{
    return QFileInfo(device).isWritable();
}

std::optional<SerialPort::NodeStamp> NodeStampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return stampOf(st);
}

// Remade (by the operator or the simulator) com<N> is a new inode, or leads somewhere
// else.
SerialPort::NodeStamp LinkStampOf(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return {};
    SerialPort::NodeStamp stamp = stampOf(st);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = ::readlink(name.constData(), target, sizeof target);
        if (n > 0)
            stamp.linkTarget = QByteArray(target, n);
    }
    return stamp;
}

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool IsPseudoTerminal(const SerialPort::NodeStamp& node)
{
    const unsigned m = major(dev_t(node.rdev));
    return m >= 136 && m <= 143;
}

// LCK..<device without /dev/, slashes as underscores> in the first of QSerialPort's
// folders that can be read and either holds that file or can be written.
QString PortLockFile(const QString& device)
{
    QString name = device.startsWith(QLatin1String("/dev/")) ? device.mid(5) : device;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QStringList folders {
        QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"), QStringLiteral("/var/spool/locks"),
        QStringLiteral("/var/spool/uucp"), QStringLiteral("/tmp"), QStringLiteral("/var/tmp"),
        QStringLiteral("/var/lock/lockdev"), QStringLiteral("/run/lock"),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    for (const QString& folder : folders) {
        const QString file = folder + QStringLiteral("/LCK..") + name;
        const QFileInfo info(folder);
        if (info.isReadable() && (QFile::exists(file) || info.isWritable()))
            return file;
    }
    return {};
}

// A station that ended leaves its lock file behind when it was killed. QSerialPort
// removes such a file itself when it may, and otherwise refuses the port just as if
// another program held it, which would send the operator looking for one.
std::optional<StaleLock> ClearStaleLock(const QString& device, const LockRemover& remove)
{
    const QString file = PortLockFile(device);
    if (file.isEmpty() || !QFileInfo::exists(file))
        return std::nullopt;
    qint64 pid = 0;
    QString host;
    QString app;
    if (!QLockFile(file).getLockInfo(&pid, &host, &app))
        return std::nullopt;
    // A process of another machine sharing the folder is not this machine's to judge.
    if ((!host.isEmpty() && host != QSysInfo::machineHostName()) || !ended(pid))
        return std::nullopt;
    if (remove(file) || !QFileInfo::exists(file))
        return std::nullopt;
    const QString shown = QFileInfo(file).canonicalFilePath();
    return StaleLock { shown.isEmpty() ? file : shown, pid };
}

bool ProcessLives(qint64 pid, const QString& host)
{
    return pid > 0 && ((!host.isEmpty() && host != QSysInfo::machineHostName()) || !ended(pid));
}

// QLockFile's own removal: it leaves a file alone that a live holder still locks.
bool RemoveStaleLockFile(const QString& file)
{
    return QLockFile(file).removeStaleLockFile();
}

} // namespace vt::portsys

#endif // !Q_OS_WIN
