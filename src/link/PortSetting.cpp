// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PortSetting.h"

#include "text/NumberText.h"

#include <QDir>
#include <QFile>

#include <limits>

namespace vt {

// Joins com and the decimal port number to dir, so port 3 gives dir/com3.
QString ComLinkPath(const QString& dir, int portNumber)
{
    return QDir(dir).filePath(QStringLiteral("com%1").arg(portNumber));
}

// Index of the first CR or LF, whichever comes first, or the size when there is neither: "12\r\n"
// gives 2 and "7" gives 1, so CR, LF and CRLF endings all cut alike.
qsizetype FirstLineEnd(QByteArrayView text)
{
    const qsizetype cr = text.indexOf('\r');
    const qsizetype lf = text.indexOf('\n');
    if (cr < 0)
        return lf < 0 ? text.size() : lf;
    return lf >= 0 && lf < cr ? lf : cr;
}

// On failure *error gets a message naming path and *number keeps its old value; on success *error
// is left untouched.
bool ReadPortNumber(const QString& path, qint32* number, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Only the first line counts, so a long file need not be read whole.
    const QByteArray head = file.read(4096);
    const bool failed = file.error() != QFileDevice::NoError;
    file.close();
    if (failed) {
        *error = QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Reached only after a read without error, so an empty head here means the file itself is
    // empty.
    if (head.isEmpty()) {
        *error = QStringLiteral("The settings file %1 is empty; its first line must hold the serial port number.").arg(path);
        return false;
    }
    const QString line = QString::fromLatin1(head.left(FirstLineEnd(head)));
    if (line.isEmpty()) {
        *error = QStringLiteral("The first line of the settings file %1 is empty; it must hold the serial port number.").arg(path);
        return false;
    }
    const auto value = NumericValue(line);
    if (!value) {
        *error = QStringLiteral("The first line of the settings file %1 is not a number: \"%2\".").arg(path, line);
        return false;
    }
    // The range is checked on the rounded value, the one the cast below converts.
    const double whole = RoundHalfEven(*value);
    if (whole < std::numeric_limits<qint32>::min() || whole > std::numeric_limits<qint32>::max()) {
        *error = QStringLiteral("The port number %1 in the settings file is too large.").arg(line.trimmed());
        return false;
    }
    *number = qint32(whole);
    return true;
}

} // namespace vt
