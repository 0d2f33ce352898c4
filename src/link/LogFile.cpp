// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/LogFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace vt {

namespace {

// The system's own calls on both systems: QFile's append mode seeks to the end and warns
// on standard error, once per line, when log.txt is a device such as /dev/full, and it
// offers neither a sync nor a cut-back.
#ifdef Q_OS_WIN
int openForAppend(const QString& path)
{
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
qint64 endOf(int fd) { return ::_lseeki64(fd, 0, SEEK_END); }
qint64 writeSome(int fd, const char* bytes, qint64 size)
{
    return ::_write(fd, bytes, unsigned(std::min<qint64>(size, 1 << 30)));
}
bool cutBack(int fd, qint64 size) { return ::_chsize_s(fd, size) == 0; }
// _commit is FlushFileBuffers on the file's handle.
bool syncFile(int fd) { return ::_commit(fd) == 0; }
int closeFile(int fd) { return ::_close(fd); }
// NTFS journals a new file's folder entry itself; a folder cannot be opened to sync it.
bool syncFolderOf(const QString&, const LogFile::SyncFn&) { return true; }
#else
int openForAppend(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}
qint64 endOf(int fd) { return ::lseek(fd, 0, SEEK_END); }
qint64 writeSome(int fd, const char* bytes, qint64 size) { return ::write(fd, bytes, size_t(size)); }
bool cutBack(int fd, qint64 size) { return ::ftruncate(fd, off_t(size)) == 0; }
bool syncFile(int fd)
{
    int rc;
    do
        rc = ::fdatasync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}
int closeFile(int fd) { return ::close(fd); }
bool syncFolderOf(const QString& file, const LogFile::SyncFn& sync)
{
    const QByteArray name = QFile::encodeName(QFileInfo(file).absolutePath());
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = sync(folder);
    const int saved = errno;
    ::close(folder);
    errno = saved;
    return synced;
}
#endif

} // namespace

LogFile::LogFile(QString path)
    : m_path(std::move(path))
    , m_sync(syncFile)
{
}

QString LogFile::append(QByteArray line, qint64 nowMs)
{
    m_waiting.push_back(std::move(line));
    if (qsizetype(m_waiting.size()) > kMaxWaiting) {
        m_waiting.pop_front();
        ++m_givenUp;
    }
    return flush(nowMs);
}

qint64 LogFile::dueAtMs() const
{
    if (m_waiting.empty() && !m_unsynced)
        return -1;
    if (!m_waiting.empty() || !m_failure.isEmpty())
        return m_lastTryMs + kSyncIntervalMs;
    return m_lastSyncMs + kSyncDelayMs;
}

QString LogFile::flush(qint64 nowMs, bool force)
{
    // Only a failed close leaves a failure with nothing to do; the next line tells.
    if (m_waiting.empty() && !m_unsynced)
        return m_failure;
    // A log that fails costs one try a second, however fast the lines come.
    if (!m_failure.isEmpty() && !force && nowMs - m_lastTryMs < kSyncIntervalMs)
        return m_failure;
    m_lastTryMs = nowMs;
    m_failure = tryWrite(nowMs, force);
    return m_failure;
}

QString LogFile::tryWrite(qint64 nowMs, bool forceSync)
{
    const auto reason = [&](const char* what) {
        return QStringLiteral("Cannot %1 %2: %3").arg(QLatin1String(what), m_path, QString::fromLocal8Bit(std::strerror(errno)));
    };
    const int fd = openForAppend(m_path);
    if (fd < 0)
        return reason("open");

    QString why;
    if (!writeWaiting(fd))
        why = reason("write");
    if (why.isEmpty() && m_unsynced && (forceSync || nowMs - m_lastSyncMs >= kSyncDelayMs)) {
        // A failed sync is tried again a second later, not at once.
        m_lastSyncMs = nowMs;
        // A new file's data can be on the disk while its name is not: on some file
        // systems a power cut then loses log.txt whole. Once a run is enough.
        if (!m_sync(fd))
            why = reason("sync");
        else if (!m_folderSynced && !syncFolderOf(m_path, m_sync))
            why = reason("sync the folder of");
        else
            m_unsynced = false;
        m_folderSynced = m_folderSynced || !m_unsynced;
    }
    if (closeFile(fd) != 0 && why.isEmpty())
        why = reason("close");
    return why;
}

bool LogFile::writeWaiting(int fd)
{
    QByteArray piece;
    while (!m_waiting.empty()) {
        if (m_mayEndTorn)
            trimNulTail(fd);
        const QByteArray lead = m_mayEndTorn ? lineEndBefore(fd) : QByteArray();
        std::size_t count = 0;
        qsizetype size = lead.size();
        while (count < m_waiting.size() && (count == 0 || size + m_waiting[count].size() <= kPieceBytes))
            size += m_waiting[count++].size();
        piece.clear();
        piece.reserve(size);
        piece += lead;
        for (std::size_t i = 0; i < count; ++i)
            piece += m_waiting[i];

        const qint64 start = endOf(fd);
        qint64 done = 0;
        while (done < piece.size()) {
            const qint64 n = writeSome(fd, piece.constData() + done, piece.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                // The piece's lines still wait and are written again whole; a torn piece
                // left behind must not have the next line glued to it.
                const int saved = errno;
                if (done > 0 && (start < 0 || !cutBack(fd, start)))
                    m_mayEndTorn = true;
                errno = saved;
                return false;
            }
            done += n;
        }
        m_mayEndTorn = false;
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + std::ptrdiff_t(count));
        m_unsynced = true;
    }
    return true;
}

void LogFile::trimNulTail(int fd) const
{
    QFile file(m_path);
    qint64 end = endOf(fd);
    if (end <= 0 || !file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return;
    qint64 keep = end;
    while (keep > 0) {
        const qint64 from = std::max<qint64>(0, keep - 4096);
        QByteArray block(keep - from, Qt::Uninitialized);
        if (!file.seek(from) || file.read(block.data(), block.size()) != block.size())
            return;
        qsizetype at = block.size();
        while (at > 0 && block[at - 1] == '\0')
            --at;
        keep = from + at;
        if (at > 0)
            break;
    }
    if (keep < end)
        cutBack(fd, keep);
}

QByteArray LogFile::lineEndBefore(int fd) const
{
    const qint64 size = endOf(fd);
    if (size == 0)
        return {};
    // The descriptor only writes; the last byte is read through a second one. When it
    // cannot be read, an empty line is the lesser harm.
    QFile file(m_path);
    char last = 0;
    if (size > 0 && file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && file.seek(size - 1) && file.getChar(&last)) {
        if (last == '\n')
            return {};
        if (last == '\r')
            return QByteArrayLiteral("\n");
    }
    return QByteArrayLiteral("\r\n");
}

} // namespace vt
