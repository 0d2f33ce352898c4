// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port's system side on Windows: COM<N> names the port itself, and opening
// it is the lock, so most of what POSIX systems need here is nothing.
#include "link/PortPlatform.h"

#ifdef Q_OS_WIN

namespace vt::portsys {

QString DevicePath(int portNumber, const QString& programDir)
{
    Q_UNUSED(programDir);
    // QSerialPort opens it as \\.\COM<N>, the only name that reaches COM10 and up.
    return QStringLiteral("COM") + QString::number(portNumber);
}

QString ResolveDevice(const QString& path)
{
    return path;
}

// COM<N> is no link that could lead elsewhere: whether another device took the
// adapter's place shows only in the port list.
QString StrangerPlace(const QString& target)
{
    Q_UNUSED(target);
    return {};
}

bool SaysOnlyHungUp(const QString& reason)
{
    Q_UNUSED(reason);
    return false;
}

QStringList& StableNameFolders()
{
    static QStringList none;
    return none;
}

QStringList DeviceNames(const QString& device)
{
    return { device };
}

// Opening a COM port is exclusive: another program's hold shows as the open failing.
std::optional<LockHolder> HolderOf(const QString&)
{
    return std::nullopt;
}

// Windows opens a COM port for one program only: the open itself is the lock.
LockResult LockDevice(const QString& device, int* fd, SerialPort::NodeStamp* node, QString* why)
{
    Q_UNUSED(device);
    Q_UNUSED(node);
    Q_UNUSED(why);
    *fd = -1;
    return LockResult::Taken;
}

void ReleaseLock(int* fd)
{
    *fd = -1;
}

QByteArray Drain(int fd, qsizetype max)
{
    Q_UNUSED(fd);
    Q_UNUSED(max);
    return {};
}

QByteArray DrainPort(QSerialPort& port, qsizetype max)
{
    Q_UNUSED(port);
    Q_UNUSED(max);
    return {};
}

bool HungUp(int fd)
{
    Q_UNUSED(fd);
    return false;
}

// Windows opens a COM port for one program only and denies access to the next.
bool PermissionMeansBusy(const QString& device)
{
    Q_UNUSED(device);
    return true;
}

std::optional<SerialPort::NodeStamp> NodeStampOf(const QString& path)
{
    Q_UNUSED(path);
    return std::nullopt;
}

SerialPort::NodeStamp LinkStampOf(const QString& path)
{
    Q_UNUSED(path);
    return {};
}

bool IsPseudoTerminal(const SerialPort::NodeStamp& node)
{
    Q_UNUSED(node);
    return false;
}

QString PortLockFile(const QString& device)
{
    Q_UNUSED(device);
    return {};
}

std::optional<StaleLock> ClearStaleLock(const QString& device, const LockRemover& remove)
{
    Q_UNUSED(device);
    Q_UNUSED(remove);
    return std::nullopt;
}

// A COM port is opened for one program at a time: the chooser asks no station about it.
bool ProcessLives(qint64 pid, const QString& host)
{
    Q_UNUSED(pid);
    Q_UNUSED(host);
    return false;
}

bool RemoveStaleLockFile(const QString& file)
{
    Q_UNUSED(file);
    return false;
}

} // namespace vt::portsys

#endif // Q_OS_WIN
