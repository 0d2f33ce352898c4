// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: udev's /dev/serial/by-id links, sysfs, the UUCP lock files and /proc/locks.
#include "PortSystem.h"

#include "link/PortPlatform.h"

#ifndef Q_OS_WIN

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vt::chooser::sys {

namespace {
QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

QString describeProcess(qint64 pid, QString name)
{
    if (name.isEmpty())
        name = processName(pid);
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("%1, process %2").arg(name).arg(pid);
}

// The flock the station (or another program) holds on the device node.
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

bool inGroup(gid_t gid)
{
    if (::getegid() == gid)
        return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) {
        if (groups[i] == gid)
            return true;
    }
    return false;
}

// Whether the group database lists the user in the group, although this login's
// processes do not have it yet.
bool listedInGroup(const struct group* gr, const char* user)
{
    for (char** m = gr->gr_mem; m && *m; ++m) {
        if (qstrcmp(*m, user) == 0)
            return true;
    }
    return false;
}
} // namespace

QMap<QString, QString> StableNames()
{
    QMap<QString, QString> names;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty() && !names.contains(device))
            names.insert(device, link.absoluteFilePath());
    }
    return names;
}

bool NoChipBehind(const QString& device)
{
    const QString name = QFileInfo(device).fileName();
    if (!name.startsWith(QLatin1String("ttyS")))
        return false;
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    if (!type.open(QIODevice::ReadOnly))
        return !QFileInfo::exists(device);
    return type.readAll().trimmed() == "0";
}

QString HolderOf(const QString& device)
{
    if (const qint64 pid = flockHolder(device))
        return describeProcess(pid, {});
    const QString file = portsys::PortLockFile(device);
    qint64 pid = 0;
    QString host;
    QString app;
    if (!file.isEmpty() && QFileInfo::exists(file) && QLockFile(file).getLockInfo(&pid, &host, &app) && pid > 0)
        return describeProcess(pid, app);
    return {};
}

QString PermissionRemedy(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    if (::access(path.constData(), R_OK | W_OK) == 0)
        return {};
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    const struct passwd* pw = ::getpwuid(::geteuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("$USER");
    const struct group* gr = ::getgrgid(st.st_gid);
    if (!gr || (st.st_mode & S_IRWXG) != (S_IRGRP | S_IWGRP) || inGroup(st.st_gid))
        return QStringLiteral("this user may not open %1; ask the computer's administrator").arg(device);
    const QString group = QString::fromLocal8Bit(gr->gr_name);
    if (listedInGroup(gr, pw ? pw->pw_name : ""))
        return QStringLiteral("you were added to the group %1, but this login started before that: "
                              "log out and log in again (or restart the computer)").arg(group);
    return QStringLiteral("serial adapters belong to the group %1, and you are not in it. Ask the computer's "
                          "administrator to add you, or type in a terminal: sudo adduser %2 %1 ; then log out and "
                          "log in again").arg(group, user);
}

} // namespace vt::chooser::sys

#endif // !Q_OS_WIN
