// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads a station's log.txt as the station writes it: whole lines only, each on the disk
// before it is handed out. The station appends and syncs within a second; a power cut
// can take what it had not synced, and the next lines then start where the lost ones
// did. A line sent on before it is on the disk could be lost and its place taken by
// another line, which the office would take for one it holds; so the log is synced
// first, and only what that sync covered is handed out.
#include <QByteArray>
#include <QString>

namespace vt {

class LogTail {
public:
    explicit LogTail(QString path);
    ~LogTail();
    LogTail(const LogTail&) = delete;
    LogTail& operator=(const LogTail&) = delete;

    // Opens the log (again, when it was replaced); empty on success, else why not.
    QString open();
    bool isOpen() const { return m_fd >= 0; }
    // The log's size now, or -1 when it cannot be read.
    qint64 size() const;
    // Whether the log at the path is still the file opened.
    bool replaced() const;

    // The log's first whole line, line end included; empty while it has none.
    QByteArray firstLine() const;
    // Whether a line starts at offset: the log's start, or just after an LF.
    bool lineStartsAt(qint64 offset) const;

    struct Block {
        QByteArray bytes;   // whole lines, line ends included
        qint64 offset = 0;  // where bytes start in the log
        QString error;      // why nothing could be read
    };
    // Up to maxBytes of whole lines from offset, synced to the disk first. A stretch
    // longer than any line without an LF (a damaged log) is handed out as it stands,
    // so a fault never stalls the lines after it.
    Block read(qint64 offset, qint64 maxBytes) const;

private:
    QString m_path;
    int m_fd = -1;
    quint64 m_device = 0, m_inode = 0;
};

} // namespace vt
