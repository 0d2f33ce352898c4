// SPDX-License-Identifier: GPL-3.0-or-later
// log.txt: one line per good sentence, and a failing log that stops nothing.
#include "support/Station.h"

#include "link/LogFile.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kStamp[] = "08/12/2026 17:52:19,";

QByteArray highBytes()
{
    QByteArray b;
    for (int c = 127; c <= 255; ++c)
        b.append(char(c));
    return b;
}

TEST(SentenceLog, LineFormat)
{
    struct Row {
        const char* legend;
        QByteArray handed;
        QByteArray written;
    };
    const Row rows[] = {
        { "sentence with its carriage return", "X,1,2*03\r", "X,1,2*03" },
        { "space before the carriage return stays", "X,1,2*03 \r", "X,1,2*03 " },
        { "leading space at the very start is removed", " X,1,2*03\r", "X,1,2*03" },
        { "bytes 127 to 255 are written unchanged", highBytes() + "\r", highBytes() },
        { "empty text still gives a line", "", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        Station s(false);
        s.w->LogSentence(row.handed);
        EXPECT_EQ(s.log(), kStamp + row.written + "\r\n");
        EXPECT_TRUE(s.w->LogFailure.isEmpty());
    }
}

// A log another run left ending inside a line (a power cut, a copy cut short) keeps it,
// and the first new line starts a line of its own. NUL bytes at its end, which only a
// power cut leaves, go: the station never writes one.
TEST(SentenceLog, AppendsInOrderAndNeverChangesEarlierLines)
{
    const QByteArray nuls(94, '\0'), manyNuls(5000, '\0');
    static const char kInnerNul[] = "earl\0ier line\r\n";
    const struct {
        QByteArray earlier, kept, lineEnd;
    } rows[] = {
        { "earlier line\r\n", "earlier line\r\n", "" },
        { "earlier line\r\ntorn li", "earlier line\r\ntorn li", "\r\n" },
        { "earlier line\r", "earlier line\r", "\n" },
        { "earlier line\r\n" + nuls, "earlier line\r\n", "" },
        { "earlier line\r\ntorn" + nuls, "earlier line\r\ntorn", "\r\n" },
        { "earlier line\r\n" + manyNuls, "earlier line\r\n", "" },
        { manyNuls, "", "" },
        { QByteArray(kInnerNul, sizeof kInnerNul - 1), QByteArray(kInnerNul, sizeof kInnerNul - 1), "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.earlier.left(40).toHex().constData());
        Station s(false);
        s.folder.writeFile(QStringLiteral("log.txt"), row.earlier);
        s.w->LogSentence("A*00\r");
        s.clock->moment.setTime(QTime(17, 52, 20));
        s.w->LogSentence("B*00\r");
        EXPECT_EQ(s.log(), row.kept + row.lineEnd + kStamp + "A*00\r\n08/12/2026 17:52:20,B*00\r\n");
    }
}

// CI runs as root, where permissions stop nothing: a folder in the file's place and a
// full device make the failures real.
TEST(SentenceLog, FailureIsShownOnceAndLoggingResumesByItself)
{
    Station s(false);
    const QString logPath = s.folder.file(QStringLiteral("log.txt"));
    ASSERT_TRUE(QDir().mkdir(logPath));

    ::testing::internal::CaptureStderr();
    s.w->LogSentence("A*00\r");
    s.w->LogSentence("B*00\r");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(s.w->LogFailure.isEmpty());
    EXPECT_FALSE(s.w->lblStatus->isHidden()) << "the operator sees the failure without a dialog";
    EXPECT_TRUE(s.w->lblStatus->text().contains(QStringLiteral("log.txt")));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line per failure episode: " << err;
    EXPECT_TRUE(s.messages.isEmpty());

    // A new reason within the same failure is shown, not announced again. A failing log
    // is tried once a second; a line in between only waits.
    ASSERT_TRUE(QDir().rmdir(logPath));
    ASSERT_TRUE(QFile::link(s.folder.file(QStringLiteral("gone/log.txt")), logPath));
    ::testing::internal::CaptureStderr();
    s.w->LogSentence("B*00\r");
    EXPECT_TRUE(s.w->lblStatus->text().contains(QString::fromLocal8Bit(std::strerror(EISDIR))))
        << "tried again within the second: " << s.w->lblStatus->text().toStdString();
    s.clock->ms = 1000;
    s.w->FlushLog();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(s.w->lblStatus->text().contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
        << s.w->lblStatus->text().toStdString();

    EXPECT_TRUE(s.w->lblStatus->text().contains(QStringLiteral("3 lines wait"))) << s.w->lblStatus->text().toStdString();

    // The lines that waited go first, in order and with the times they came.
    ASSERT_TRUE(QFile::remove(logPath));
    s.clock->moment.setTime(QTime(17, 52, 25));
    ::testing::internal::CaptureStderr();
    s.w->LogSentence("C*00\r");
    EXPECT_FALSE(QFile::exists(logPath)) << "tried again within the second";
    s.clock->ms = 2000;
    s.w->FlushLog();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ventholm: logging to log.txt works again\n");
    EXPECT_TRUE(s.w->LogFailure.isEmpty());
    EXPECT_TRUE(s.w->lblStatus->isHidden());
    EXPECT_EQ(s.log(), QByteArray(kStamp) + "A*00\r\n" + kStamp + "B*00\r\n" + kStamp + "B*00\r\n"
                           + "08/12/2026 17:52:25,C*00\r\n");
}

// Lines wait while log.txt is a folder; then a try is stopped part-way, by a size limit on
// the process as by a full disk. It leaves only whole lines, save a torn one that cannot be
// cut off again, which then stays apart from the next line; the next try writes the rest.
TEST(SentenceLog, ATryStoppedPartWayLeavesWholeLines)
{
    constexpr int kMax = int(vt::LogFile::kMaxWaiting);
    struct Row {
        const char* legend;
        bool unshrinkable;  // log.txt becomes a file that cannot be cut back
        int lines, length;
        rlim_t limit;  // on the file's size during the try; 0 for none
        int least, most;  // whole lines the try writes
        int torn;         // bytes of a torn line it leaves
    } const rows[] = {
        { "one line stopped part-way is cut off again", false, 1, 80, 40, 0, 0, 0 },
        { "the pieces before the stop stay written", false, 3000, 80, 100000, 1, 2999, 0 },
        { "a torn line that cannot be cut off stays on its own", true, 2, 80, 40, 0, 0, 40 },
        { "the oldest lines beyond the most that may wait are given up", false, kMax + 1, 24, 0, kMax, kMax, 0 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        ProgramFolder folder;
        const QString path = folder.file(QStringLiteral("log.txt"));
        ASSERT_TRUE(QDir().mkdir(path));
        vt::LogFile log(path);
        QList<QByteArray> lines;
        for (int i = 0; i < row.lines; ++i) {
            lines << QByteArray::number(i).rightJustified(row.length - 2, 'x') + "\r\n";
            log.append(lines.back(), 0);
        }
        ASSERT_TRUE(QDir().rmdir(path));
        const int memory = row.unshrinkable ? ::memfd_create("log", MFD_ALLOW_SEALING) : -1;
        if (row.unshrinkable) {
            ASSERT_EQ(::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK), 0) << std::strerror(errno);
            ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(memory), path));
        }
        struct rlimit before {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const struct rlimit small = { row.limit ? row.limit : before.rlim_cur, before.rlim_max };
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(log.flush(vt::LogFile::kSyncIntervalMs).startsWith(QStringLiteral("Cannot write")), row.limit != 0);
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);

        const int given = std::max(0, row.lines - kMax);
        const int written = row.lines - given - int(log.waitingLines().size());
        EXPECT_EQ(log.givenUp(), given);
        EXPECT_TRUE(written >= row.least && written <= row.most) << written << " lines written";
        const QByteArray first = lines.mid(given, written).join();
        const QByteArray torn = lines.value(given + written).left(row.torn);
        EXPECT_EQ(folder.readFile(QStringLiteral("log.txt")), first + torn);

        EXPECT_EQ(log.flush(2 * vt::LogFile::kSyncIntervalMs), QString());
        EXPECT_EQ(folder.readFile(QStringLiteral("log.txt")),
                  first + torn + (row.torn ? "\r\n" : "") + lines.mid(given + written).join());
        if (memory >= 0)
            ::close(memory);
    }
}

// The close tries the waiting lines once more and names on standard error those it
// could not write, from the first one's time to the last one's.
TEST(SentenceLog, LinesThatCannotBeWrittenAreNamedOnTheWayOut)
{
    Station s(false);
    ASSERT_TRUE(QDir().mkdir(s.folder.file(QStringLiteral("log.txt"))));
    ::testing::internal::CaptureStderr();
    s.w->LogSentence("A*00\r");
    s.clock->moment.setTime(QTime(17, 53, 2));
    s.w->LogSentence("B*00\r");
    s.w->Shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.endCalls, 1);
    EXPECT_NE(err.find("2 received lines could not be written to log.txt"), std::string::npos) << err;
    EXPECT_NE(err.find("from 08/12/2026 17:52:19 to 08/12/2026 17:53:02"), std::string::npos) << err;
}

// Lines come faster than syncs: the first is synced at once, the rest share one sync
// early enough that it ends within a second, which also comes when the line has gone
// quiet. A failing sync is a log failure like a failing write, tried once a second.
TEST(SentenceLog, SyncedWithinASecondAndSharedByFastLines)
{
    Station s(false);
    int syncs = 0;
    int folderSyncs = 0;
    bool syncWorks = true;
    s.w->logFile().setSync([&](int fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ++folderSyncs;
            return true;
        }
        ++syncs;
        errno = EIO;
        return syncWorks;
    });
    const auto* timer = s.w->findChild<QTimer*>(QStringLiteral("logTimer"));
    ASSERT_NE(timer, nullptr);
    for (const char* line : { "A*00\r", "B*00\r", "C*00\r" })
        s.w->LogSentence(line);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(folderSyncs, 1) << "log.txt's name is on the disk with its first line";
    EXPECT_EQ(s.log().count('\n'), 3) << "written at once, synced later";
    EXPECT_TRUE(timer->isActive()) << "a sync is due for the last two";
    s.clock->ms = vt::LogFile::kSyncDelayMs - 1;
    s.w->FlushLog();
    EXPECT_EQ(syncs, 1) << "not before its time";
    s.clock->ms = vt::LogFile::kSyncDelayMs;
    s.w->FlushLog();
    EXPECT_EQ(syncs, 2);
    EXPECT_FALSE(timer->isActive()) << "nothing left to sync";
    s.clock->seconds += 5;
    s.w->FlushLog();
    EXPECT_EQ(syncs, 2) << "a quiet line costs no sync";

    syncWorks = false;
    ::testing::internal::CaptureStderr();
    s.w->LogSentence("D*00\r");
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.w->LogFailure.startsWith(QStringLiteral("Cannot sync"))) << s.w->LogFailure.toStdString();
    EXPECT_TRUE(timer->isActive()) << "the sync is tried again";
    EXPECT_EQ(timer->interval(), vt::LogFile::kSyncIntervalMs) << "a second later, not sooner";
    s.clock->ms += vt::LogFile::kSyncDelayMs;
    s.w->FlushLog();
    EXPECT_EQ(syncs, 3);
    EXPECT_EQ(folderSyncs, 1) << "once a run";
    EXPECT_EQ(timer->interval(), vt::LogFile::kSyncIntervalMs - vt::LogFile::kSyncDelayMs);
}

TEST(SentenceLog, FullDeviceIsAWriteFailure)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full here";
    Station s(false);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/full"), s.folder.file(QStringLiteral("log.txt"))));
    ::testing::internal::CaptureStderr();
    s.w->LogSentence("A*00\r");
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(s.w->LogFailure.contains(QStringLiteral("write"))) << s.w->LogFailure.toStdString();
}

} // namespace
