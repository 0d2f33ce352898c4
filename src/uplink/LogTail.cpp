// SPDX-License-Identifier: GPL-3.0-or-later
#include "uplink/LogTail.h"

#include "record/LogLine.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

QString Errno(int error) { return QString::fromLocal8Bit(strerror(error)); }

// Reads size bytes at offset with pread, going on after short reads and EINTR, so the caller gets
// the whole span unless the file ends first. It returns -1 only when the first pread fails. A
// failure or end of file after some bytes returns the count read so far: asking for 10 bytes 4
// bytes before the end gives 4.
qint64 ReadAt(int fd, char* into, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size_t(size - done), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

} // namespace

LogTail::LogTail(QString path)
    : m_path(std::move(path))
{
}

LogTail::~LogTail()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString LogTail::open()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // O_CLOEXEC keeps the descriptor out of any child process this program starts.
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return Errno(errno);
    struct stat st {};
    ::fstat(m_fd, &st);
    // The device and inode stored here are what replaced() compares the path against later.
    m_device = st.st_dev;
    m_inode = st.st_ino;
    return {};
}

qint64 LogTail::size() const
{
    struct stat st {};
    return m_fd >= 0 && ::fstat(m_fd, &st) == 0 ? qint64(st.st_size) : -1;
}

bool LogTail::replaced() const
{
    struct stat st {};
    // A path that can no longer be stat'ed counts as replaced, the same as a path that now names
    // another file.
    if (::stat(QFile::encodeName(m_path).constData(), &st) != 0)
        return true;
    return quint64(st.st_dev) != m_device || quint64(st.st_ino) != m_inode;
}

QByteArray LogTail::firstLine() const
{
    // Only the first kMaxLogLine + 2 bytes are looked at. A first line longer than that has no LF
    // in the buffer, so the result is empty.
    QByteArray head(kMaxLogLine + 2, Qt::Uninitialized);
    const qint64 n = m_fd >= 0 ? ReadAt(m_fd, head.data(), head.size(), 0) : -1;
    if (n <= 0)
        return {};
    head.truncate(n);
    const qsizetype lf = head.indexOf('\n');
    return lf < 0 ? QByteArray() : head.first(lf + 1);
}

bool LogTail::lineStartsAt(qint64 offset) const
{
    // Offset 0 always starts a line; any other offset starts one only when the byte before it is
    // LF. For example, offset 57 starts a line when byte 56 is '\n'.
    if (offset == 0)
        return true;
    char c = 0;
    return m_fd >= 0 && ReadAt(m_fd, &c, 1, offset - 1) == 1 && c == '\n';
}

LogTail::Block LogTail::read(qint64 offset, qint64 maxBytes) const
{
    Block block;
    block.offset = offset;
    if (m_fd < 0) {
        block.error = QStringLiteral("the log is not open");
        return block;
    }
    const qint64 end = size();
    if (end <= offset)
        return block;
    // What the sync covers is what the log held before it: read no further than that.
    int rc;
    do
        rc = ::fdatasync(m_fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        block.error = QStringLiteral("cannot sync the log: %1").arg(Errno(errno));
        return block;
    }
    // At least kMaxLogLine + 2 bytes are read, even when maxBytes is smaller, so one long line can
    // still be found whole. The read stops at the size taken before the sync.
    const qint64 want = std::min(end - offset, std::max<qint64>(maxBytes, kMaxLogLine + 2));
    block.bytes.resize(want);
    const qint64 n = ReadAt(m_fd, block.bytes.data(), want, offset);
    if (n < 0) {
        block.error = QStringLiteral("cannot read the log: %1").arg(Errno(errno));
        block.bytes.clear();
        return block;
    }
    block.bytes.truncate(n);
    qsizetype lastLf = block.bytes.lastIndexOf('\n');
    // When the last LF lies past maxBytes, the cut moves to the last LF within the first maxBytes
    // bytes. With no LF there, the first line is kept whole even though it is longer than
    // maxBytes.
    if (lastLf >= 0 && lastLf + 1 > maxBytes) {
        // Whole lines up to maxBytes; at least one.
        const qsizetype cut = block.bytes.lastIndexOf('\n', qsizetype(maxBytes) - 1);
        lastLf = cut >= 0 ? cut : block.bytes.indexOf('\n');
    }
    // "ab\ncd" is cut to "ab\n". A short stretch with no LF is held back until its LF arrives. A
    // longer one gives kMaxLogLine + 1 bytes, so the caller moves past it.
    if (lastLf >= 0)
        block.bytes.truncate(lastLf + 1);
    else if (block.bytes.size() <= kMaxLogLine + 1)
        block.bytes.clear();  // a line still being written
    else
        block.bytes.truncate(kMaxLogLine + 1);
    return block;
}

} // namespace vt
