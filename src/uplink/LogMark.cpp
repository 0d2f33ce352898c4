// SPDX-License-Identifier: GPL-3.0-or-later
#include "uplink/LogMark.h"

#include "uplink/Payload.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vt {

namespace {

constexpr QByteArrayView kMarkWord = "ventholm-uplink-mark";

bool IsIdentity(QByteArrayView text)
{
    // Exactly the form LogIdentity produces: 32 lower-case hex digits, which is what toHex writes.
    if (text.size() != 32)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QString SyncFolder(const QString& file)
{
    const QByteArray name = QFile::encodeName(QFileInfo(file).absolutePath());
    // Syncing the folder makes the rename done by commit() last, not just the file's contents.
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return QStringLiteral("cannot open its folder: %1").arg(QString::fromLocal8Bit(strerror(errno)));
    int rc;
    do
        rc = ::fsync(folder);
    while (rc != 0 && errno == EINTR);
    // Saved first, because close() may change errno.
    const int saved = errno;
    ::close(folder);
    return rc == 0 ? QString() : QStringLiteral("cannot sync its folder: %1").arg(QString::fromLocal8Bit(strerror(saved)));
}

} // namespace

QByteArray LogIdentity(QByteArrayView firstLine)
{
    // The first 32 hex digits (128 bits) of the SHA-256 of the log's first line.
    return QCryptographicHash::hash(firstLine, QCryptographicHash::Sha256).toHex().left(32);
}

QByteArray MarkText(const LogMark& mark)
{
    // Four words and a line feed, the literal "1" being the second word that ParseMark requires.
    return kMarkWord.toByteArray() + " 1 " + mark.identity + ' ' + QByteArray::number(mark.offset) + '\n';
}

std::optional<LogMark> ParseMark(QByteArrayView text)
{
    if (!text.endsWith('\n'))
        return std::nullopt;
    const QList<QByteArrayView> words = SplitSpaces(text.chopped(1));
    if (words.size() != 4 || words[0] != kMarkWord || words[1] != "1" || !IsIdentity(words[2]))
        return std::nullopt;
    // Digits only: toLongLong() would also take a sign or spaces.
    const QByteArrayView digits = words[3];
    // Up to 18 digits stays below 10^18, inside qint64, so toLongLong cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    return LogMark { words[2].toByteArray(), digits.toLongLong() };
}

std::optional<LogMark> ReadMark(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first 256 bytes are read, and ParseMark accepts them only when they end in a line
    // feed.
    return ParseMark(file.read(256));
}

QString WriteMark(const QString& path, const LogMark& mark)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(MarkText(mark));
    // commit() syncs the new file before it renames it over the old one.
    if (!file.commit())
        return file.errorString();
    // An empty string means success; any other text is the error.
    return SyncFolder(path);
}

qint64 ResumeOffset(const std::optional<LogMark>& stored, QByteArrayView identity, qint64 size,
                    bool lineStart)
{
    // The mark counts only for the same log, an offset not past its size, and a position at a line
    // start; stored 5000 with size 4000 gives 0.
    if (!stored || stored->identity != identity || stored->offset > size || !lineStart)
        return 0;
    return stored->offset;
}

} // namespace vt
