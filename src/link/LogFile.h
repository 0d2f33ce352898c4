// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// log.txt as a record that loses nothing it was given. Each append opens and closes
// the file, so other programs can read the log while the station runs. What is written
// reaches the disk within a second, so a power cut cannot take readings already logged;
// a sync per line would cost a disk flush per reading, so lines that come faster share
// one. Lines that cannot be written (full disk, read-only folder, log.txt made a folder)
// wait in memory, in order, and go first once the log can be written again; a failing log
// is tried once a second, not for every line, so a line coming faster only waits.
#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>

namespace vt {

class LogFile {
public:
    // The most lines kept waiting: about a day of readings at one a second.
    static constexpr qsizetype kMaxWaiting = 100000;
    // The least time between two tries of a failing log.
    static constexpr qint64 kSyncIntervalMs = 1000;
    // The longest a written line waits for its sync, and the least time between two
    // syncs: a quarter of a second under the second a line may take to reach the disk,
    // left for the sync itself (power cuts under an emulated disk lost lines 1.2 s old
    // when the sync only began a second after the last one).
    static constexpr qint64 kSyncDelayMs = 750;
    // Puts what was written through the open descriptor (of log.txt, or once a run of its
    // folder) on the disk; false, with errno set, when it could not.
    using SyncFn = std::function<bool(int fd)>;

    explicit LogFile(QString path);

    // Appends line after the lines that wait; each is written whole or not at all (a
    // write stopped part-way is cut off again). Returns why the log could not be written,
    // or an empty text; the lines then wait, and while the log fails a new line only
    // joins them until the next try is due. nowMs is steady time, for the pacing.
    QString append(QByteArray line, qint64 nowMs);
    // Writes the lines that wait and syncs what is not yet synced, once their time has
    // come (at once with force). Returns why it failed, or an empty text.
    QString flush(qint64 nowMs, bool force = false);
    // The steady time at which flush has work to do, or -1 while it has none.
    qint64 dueAtMs() const;

    const std::deque<QByteArray>& waitingLines() const { return m_waiting; }
    // Waiting lines dropped, oldest first, at kMaxWaiting since start.
    qint64 givenUp() const { return m_givenUp; }

    void setSync(SyncFn sync) { m_sync = std::move(sync); }

private:
    // The most bytes one write takes: whole lines, at least one, so a long backlog is
    // never copied into one buffer.
    static constexpr qsizetype kPieceBytes = 64 * 1024;

    QString tryWrite(qint64 nowMs, bool forceSync);
    // Writes the waiting lines piece by piece; the lines of each written piece leave the
    // queue. Returns false, with errno set, at the first piece that could not be written.
    bool writeWaiting(int fd);
    // Cuts NUL bytes off the log's end. The station never writes one; a power cut leaves
    // them where the file system had recorded the log's new size before its last lines
    // reached the disk. Left there, the lines after them would follow a stretch no reader
    // can read.
    void trimNulTail(int fd) const;
    // What a write must begin with so that it starts a line of its own.
    QByteArray lineEndBefore(int fd) const;

    QString m_path;
    SyncFn m_sync;
    std::deque<QByteArray> m_waiting;
    qint64 m_givenUp = 0;
    bool m_unsynced = false;
    // The folder was synced after a sync of the file, so log.txt's name is on the disk too.
    bool m_folderSynced = false;
    // Why the last try failed; empty while the log works.
    QString m_failure;
    // The file may end inside a line: a torn piece could not be cut off again, or it is
    // the first write of this run and the last one before it may have been cut short.
    bool m_mayEndTorn = true;
    // Far enough back that the first line is synced at once.
    qint64 m_lastSyncMs = -kSyncDelayMs;
    qint64 m_lastTryMs = 0;
};

} // namespace vt
