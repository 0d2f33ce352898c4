// SPDX-License-Identifier: GPL-3.0-or-later
// Linux: udev's /dev/serial/by-id links, sysfs, the UUCP lock files and /proc/locks.
#include "PortSystem.h"

#include "link/PortPlatform.h"

#ifndef Q_OS_WIN

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::chooser::sys {

namespace {
QString processName(qint64 pid)
{
    // Reads at most 64 bytes. An unreadable comm file, as for a process that has ended, gives an
    // empty name.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.read(64)).trimmed();
}

QString describeProcess(qint64 pid, QString name)
{
    if (name.isEmpty())
        name = processName(pid);
    // Pid 812 named ventholm gives "ventholm, process 812". With no name found, it gives "process
    // 812".
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid) : QStringLiteral("%1, process %2").arg(name).arg(pid);
}

bool inGroup(gid_t gid)
{
    // Both the effective group and the supplementary groups are checked. When getgroups fails or
    // the process has more than 256 groups, it returns -1 and the loop does not run.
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
    // gr_mem is a list ended by a null pointer. It holds the group database's members, which can
    // include users whose current login lacks the group.
    for (char** m = gr->gr_mem; m && *m; ++m) {
        if (qstrcmp(*m, user) == 0)
            return true;
    }
    return false;
}
} // namespace

namespace {
QMap<QString, QString> linksIn(const QString& folder)
{
    QMap<QString, QString> names;
    const QDir dir(folder);
    // Entries are read in name order, and the first link that reaches a device is kept for it. A
    // broken link has an empty canonical path and is skipped.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty() && !names.contains(device))
            names.insert(device, link.absoluteFilePath());
    }
    return names;
}
} // namespace

QMap<QString, QString> StableNames()
{
    return linksIn(QStringLiteral("/dev/serial/by-id"));
}

QMap<QString, QString> SocketNames()
{
    return linksIn(QStringLiteral("/dev/serial/by-path"));
}

bool NoChipBehind(const QString& device)
{
    const QString name = QFileInfo(device).fileName();
    // Only ttyS ports are checked. Every other port is taken to have a chip.
    if (!name.startsWith(QLatin1String("ttyS")))
        return false;
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    // Without a readable sysfs type, a port counts as chipless only when its device file is
    // missing too.
    if (!type.open(QIODevice::ReadOnly))
        return !QFileInfo::exists(device);
    return type.readAll().trimmed() == "0";
}

QString HolderOf(const QString& device)
{
    const auto holder = portsys::HolderOf(device);
    return holder ? describeProcess(holder->pid, holder->program) : QString();
}

QString ProcessText(qint64 pid)
{
    return describeProcess(pid, {});
}

QString PermissionRemedy(const QString& device)
{
    const QByteArray path = QFile::encodeName(device);
    // Read and write access is all the station needs, so having both leaves nothing to say.
    if (::access(path.constData(), R_OK | W_OK) == 0)
        return {};
    struct stat st {};
    // When the device cannot even be stat'ed, no remedy is given.
    if (::stat(path.constData(), &st) != 0)
        return {};
    const struct passwd* pw = ::getpwuid(::geteuid());
    // "$USER" stands in when the user has no passwd entry, so the adduser line shown below can
    // still be typed in a shell.
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("$USER");
    const struct group* gr = ::getgrgid(st.st_gid);
    // The group advice fits only a device whose group may read and write it but not execute, as in
    // crw-rw----, and a user not in that group. Anything else goes to the administrator.
    if (!gr || (st.st_mode & S_IRWXG) != (S_IRGRP | S_IWGRP) || inGroup(st.st_gid))
        return QStringLiteral("this user may not open %1; ask the computer's administrator").arg(device);
    const QString group = QString::fromLocal8Bit(gr->gr_name);
    // Listed in the database but missing from this login's groups means the user was added after
    // logging in.
    if (listedInGroup(gr, pw ? pw->pw_name : ""))
        return QStringLiteral("you were added to the group %1, but this login started before that: "
                              "log out and log in again (or restart the computer)").arg(group);
    return QStringLiteral("serial adapters belong to the group %1, and you are not in it. Ask the computer's "
                          "administrator to add you, or type in a terminal: sudo adduser %2 %1 ; then log out and "
                          "log in again").arg(group, user);
}

} // namespace vt::chooser::sys

#endif // !Q_OS_WIN
