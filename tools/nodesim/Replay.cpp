// SPDX-License-Identifier: GPL-3.0-or-later
#include "Replay.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace nodesim {

std::optional<LogLine> ParseLogLine(QByteArrayView line)
{
    // Dates differ by locale (and may hold spaces); the time of day is the anchor.
    static const QRegularExpression timeRx(
        QStringLiteral(R"((?<!\d)(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?(?!\d))"));
    const QString s = QString::fromUtf8(line);
    // The anchor is H:MM or HH:MM with optional :SS and up to three fraction digits, not touching
    // other digits. For example, "x 5:02:03.25 PM,..." matches "5:02:03.25".
    const QRegularExpressionMatch m = timeRx.match(s);
    if (!m.hasMatch())
        return std::nullopt;
    // The sentence starts after the first comma following the time, so commas inside the date do
    // not count.
    const qsizetype comma = s.indexOf(QLatin1Char(','), m.capturedEnd());
    if (comma < 0)
        return std::nullopt;
    int hour = m.captured(1).toInt();
    const int minute = m.captured(2).toInt();
    // A missing seconds group reads as 0.
    const int second = m.captured(3).toInt();
    if (hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // 12-hour locales write "5:02:03 PM"; without this the pace breaks at noon.
    const QString suffix = s.mid(m.capturedEnd(), comma - m.capturedEnd()).trimmed().toUpper();
    // For example, 5:02 PM becomes 17:02, 12:30 AM becomes 00:30, and 12:30 PM stays 12:30.
    if (suffix.startsWith(QLatin1String("PM")) && hour < 12)
        hour += 12;
    else if (suffix.startsWith(QLatin1String("AM")) && hour == 12)
        hour = 0;
    const QString frac = m.captured(4);
    const double seconds = hour * 3600.0 + minute * 60.0 + second
        + (frac.isEmpty() ? 0.0 : frac.toDouble() / std::pow(10.0, frac.size()));
    QByteArray text = s.mid(comma + 1).toUtf8();
    // Only trailing CR and LF are stripped; other whitespace in the sentence stays.
    while (!text.isEmpty() && (text.endsWith('\r') || text.endsWith('\n')))
        text.chop(1);
    return LogLine { seconds, text };
}

double LogGap(double previous, double current)
{
    const double d = current - previous;
    if (d >= 0.0)
        return d;
    // For example, 86399 then 1 gives d = -86398, taken as midnight, so the gap is 2 s; 100 then
    // 90 gives 0.
    return d < -43200.0 ? d + 86400.0 : 0.0;
}

QList<LogLine> ReadLog(const QString& path, QString* error)
{
    QList<LogLine> lines;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return lines;
    }
    while (!f.atEnd())
        if (auto l = ParseLogLine(f.readLine()); l && !l->text.isEmpty())
            lines.append(*l);
    return lines;
}

} // namespace nodesim
