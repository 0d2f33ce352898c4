// SPDX-License-Identifier: GPL-3.0-or-later
// Windows: COM<N> is already the port's stable name, every listed port has a chip, and
// a port in use is refused to everyone else without saying by whom.
#include "PortSystem.h"

#ifdef Q_OS_WIN

namespace vt::chooser::sys {

QMap<QString, QString> StableNames()
{
    return {};
}

QMap<QString, QString> SocketNames()
{
    return {};
}

bool NoChipBehind(const QString& device)
{
    Q_UNUSED(device);
    return false;
}

QString HolderOf(const QString& device)
{
    Q_UNUSED(device);
    return {};
}

QString ProcessText(qint64 pid)
{
    return QStringLiteral("process %1").arg(pid);
}

QString PermissionRemedy(const QString& device)
{
    Q_UNUSED(device);
    return {};
}

} // namespace vt::chooser::sys

#endif // Q_OS_WIN
