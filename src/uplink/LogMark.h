// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the uplink stands in a station's log.txt: the log's identity and the offset up to
// which the broker has acknowledged every line. The office keys a reading by the station,
// the identity and the line's offset, so both must mean the same thing after any crash.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vt {

// A log's identity: 32 hex digits of the SHA-256 of its first whole line. A log's first
// line never changes once it is on the disk, and a log started afresh (log.txt moved
// away, a new laptop) starts with another moment, so it gets another identity. Being
// derived, not stored, a lost or damaged mark can only cost lines sent again, which the
// office already holds, never a second identity for the same lines.
QByteArray LogIdentity(QByteArrayView firstLine);

struct LogMark {
    QByteArray identity;
    qint64 offset = 0;  // the start of the first line not yet acknowledged
};

// The mark file's text, and back. A file of any other form reads as no mark.
QByteArray MarkText(const LogMark& mark);
std::optional<LogMark> ParseMark(QByteArrayView text);

// Reads the mark file; nothing when it is missing or not a mark.
std::optional<LogMark> ReadMark(const QString& path);
// Replaces the mark file so that a power cut leaves the old mark or the new one: the new
// text is written beside it and synced, renamed over it, and the folder synced. Empty on
// success, else why not.
QString WriteMark(const QString& path, const LogMark& mark);

// Where to go on in a log from a stored mark: its offset when the mark is this log's
// (the same identity) and the offset still starts a line within the log (size bytes,
// lineStart says whether a line starts there), else the log's start.
qint64 ResumeOffset(const std::optional<LogMark>& stored, QByteArrayView identity, qint64 size,
                    bool lineStart);

} // namespace vt
