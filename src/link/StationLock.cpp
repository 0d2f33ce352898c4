// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/StationLock.h"

#include "link/PortPlatform.h"

#include <QDir>

namespace vt {

namespace {
QString markIn(const QString& dir)
{
    return QDir(dir).filePath(QStringLiteral("ventholm.lock"));
}
} // namespace

StationLock::StationLock(const QString& dir)
    : m_file(markIn(dir))
{
    // The process's life, not an age, says whether a mark is stale.
    m_file.setStaleLockTime(0);
    m_file.tryLock(0);
}

std::optional<qint64> StationRunningIn(const QString& dir)
{
    qint64 pid = 0;
    QString host;
    QString app;
    if (!QLockFile(markIn(dir)).getLockInfo(&pid, &host, &app) || !portsys::ProcessLives(pid, host))
        return std::nullopt;
    return pid;
}

} // namespace vt
