// SPDX-License-Identifier: GPL-3.0-or-later
// The receiver against a real pseudo-terminal, opened through the com<N> link.
#include "support/Station.h"

#include "link/SecondChanges.h"
#include "sentence/LineFramer.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct ReceiveCase {
    const char* legend;
    QByteArray before;             // already in ReceiveBuffer when the call starts
    QList<QByteArray> reads;       // what arrives, each piece a separate write
    bool timesOut;                 // the clock runs on by itself while waiting
    quint8 got;
    QList<QByteArray> fields;      // entries 0.. (the rest must be empty)
    QByteArray left;               // ReceiveBuffer afterwards
    QByteArray logged;             // log.txt lines after "date time,", joined by '\n': every good line that came
};

QByteArray repeat(char c, int n) { return QByteArray(n, c); }

// A piece of reads that pulls the line out and plugs another in under com3; the
// pieces after it come on the new line.
const QByteArray kReplugged("<pulled and plugged back>");

QList<QByteArray> numbered(int n)
{
    QList<QByteArray> out;
    for (int i = 0; i < n; ++i)
        out << QByteArray::number(i);
    return out;
}

QByteArray joined(const QList<QByteArray>& parts) { return parts.join(','); }

const QList<ReceiveCase>& cases()
{
    static const QList<ReceiveCase> table {
        { "sentence and line feed in one read", {}, { "X,1,2*03\r\n" }, false, 1, { "X", "1", "2" }, "", "X,1,2*03" },
        { "kept line feed is skipped", "\n", { "X,1,2*03\r" }, false, 1, { "X", "1", "2" }, "", "X,1,2*03" },
        { "split across several reads", {}, { "X,1", ",2*0", "3\r" }, false, 1, { "X", "1", "2" }, "", "X,1,2*03" },
        { "two sentences in one read keeps the second", {}, { sentence("A,1") + sentence("B,2") }, false, 1,
          { "A", "1" }, "\n" + sentence("B,2").chopped(1), "A,1*" + vt::ChecksumText("A,1") + "\nB,2*" + vt::ChecksumText("B,2") },
        { "bad check drops its own line and keeps the good sentence behind it", {}, { "X,1,2*04\rX,1,2*03\r" },
          false, 0, {}, "X,1,2*03\r", "X,1,2*03" },
        { "single hex digit is a bad check", {}, { "X,1,2*3\r\n" }, false, 0, {}, "", "" },
        { "whole line already waiting is taken without a new character (it was logged when it came)", sentence("W,1"),
          {}, false, 1, { "W", "1" }, "\n", "" },
        { "no star is a bad check", {}, { "X,1,2\r" }, false, 0, {}, "", "" },
        { "time-out with a partial sentence", {}, { "X,1,2*0" }, true, 0, {}, "", "" },
        { "time-out with nothing at all", {}, {}, true, 0, {}, "", "" },
        { "NUL dropped, tab kept in its field", {}, { sentence(QByteArray("A\0B,C\tD", 7)) }, false, 1,
          { "AB", "C\tD" }, "", "AB,CD*" + vt::ChecksumText("AB,CD") },
        { "two commas give an empty field", {}, { sentence("A,,B") }, false, 1, { "A", "", "B" }, "",
          "A,,B*" + vt::ChecksumText("A,,B") },
        { "star first: all fields empty", {}, { "*2A\r" }, false, 1, {}, "", "*2A" },
        { "twenty fields fill every entry", {}, { sentence(joined(numbered(20))) }, false, 1, numbered(20), "",
          joined(numbered(20)) + '*' + vt::ChecksumText(joined(numbered(20))) },
        { "fields past the twentieth are ignored", {}, { sentence(joined(numbered(23))) }, false, 1, numbered(20),
          "", joined(numbered(23)) + '*' + vt::ChecksumText(joined(numbered(23))) },
        { "half a sentence, then the line pulled and back: the next sentence is not glued to the half", {},
          { "X,1,2*0", kReplugged, "X,1,2*03\r" }, false, 1, { "X", "1", "2" }, "", "X,1,2*03" },
        { "a runaway line reads as one bad line and drops only itself", {},
          { repeat('g', 5000) + "\r" + sentence("A,1") }, false, 0, {}, sentence("A,1").chopped(1),
          "A,1*" + vt::ChecksumText("A,1") },
    };
    return table;
}

class ReceiveTable : public ::testing::TestWithParam<int> {};

TEST_P(ReceiveTable, CutsChecksAndLogs)
{
    const ReceiveCase& c = cases()[GetParam()];
    SCOPED_TRACE(c.legend);
    Station s;
    ASSERT_TRUE(s.startError.isEmpty()) << s.startError.toStdString();
    s.clock->autoAdvance = c.timesOut;
    s.w->ReceiveBuffer = c.before;
    s.w->MSComm1->setReopenInterval(5);
    PtyPair replugged;
    const PtyPair* line = &s.pty;
    for (qsizetype i = 0; i < c.reads.size(); ++i) {
        const auto write = [&s, &line, &replugged, piece = c.reads[i]] {
            if (piece != kReplugged) {
                line->write(piece);
                return;
            }
            s.pty.closeMaster();
            ASSERT_TRUE(replugged.linkAs(s.folder.path(), Station::kPort));
            line = &replugged;
        };
        if (i == 0)
            write();
        else  // later pieces arrive while the receiver waits
            QTimer::singleShot(int(5 * i), s.w.get(), write);
    }
    const int startSecond = s.clock->seconds;
    quint8 got = 7;
    s.w->ReadSentence(5, got);

    EXPECT_EQ(got, c.got);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(s.w->SentenceFields[size_t(i)], i < c.fields.size() ? c.fields[i] : QByteArray()) << "field " << i;
    EXPECT_EQ(s.w->ReceiveBuffer, c.left);
    QByteArray logged;
    for (const QByteArray& line : c.logged.isEmpty() ? QList<QByteArray>() : c.logged.split('\n'))
        logged += "08/12/2026 17:52:19," + line + "\r\n";
    EXPECT_EQ(s.log(), logged);
    if (c.timesOut) {
        EXPECT_EQ(s.clock->seconds - startSecond, 5) << "gives up after the fifth change of the seconds";
    }
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiveTable, ::testing::Range(0, int(cases().size())),
                         [](const auto& info) { return std::to_string(info.param); });

// A node that sends faster than the station can work piles up lines; the backlog stays
// bounded by giving up the oldest whole lines, what is read next is still intact, and the
// loss is counted and shown, not silent.
TEST(Receiver, BacklogGivesUpItsOldestWholeLinesAndSaysSo)
{
    Station s;
    QByteArray backlog;
    for (int i = 0; backlog.size() <= frmMain::kMaxBacklog - 2000; ++i)
        backlog += sentence("R," + QByteArray::number(i) + ",1013.25");
    QByteArray more;
    for (int i = 0; more.size() <= 4000; ++i)
        more += sentence("M," + QByteArray::number(i) + ",1013.25");
    s.w->ReceiveBuffer = backlog;
    s.pty.write(more + sentence("N,1"));
    ASSERT_TRUE(s.waitForPort(int(more.size() + sentence("N,1").size())));
    quint8 got = 0;
    s.w->ReadSentence(5, got);

    ASSERT_EQ(got, 1);
    EXPECT_EQ(s.w->SentenceFields[0], "R");
    const QByteArray first = "R," + s.w->SentenceFields[1] + ",1013.25";
    EXPECT_GT(s.w->SentenceFields[1].toInt(), 0) << "the oldest lines give way";
    EXPECT_TRUE(backlog.contains(sentence(first))) << "the sentence read is one whole line";
    EXPECT_LE(s.w->ReceiveBuffer.size() + sentence(first).size() - 1, frmMain::kMaxBacklog);
    EXPECT_TRUE(s.w->ReceiveBuffer.endsWith(sentence("N,1").chopped(1))) << "the newest line is kept";
    EXPECT_EQ(s.w->LinesGivenUp, s.w->SentenceFields[1].toInt()) << "every line given up is counted";
    EXPECT_TRUE(s.w->lblStatus->isVisibleTo(s.w.get()));
    EXPECT_TRUE(s.w->lblStatus->text().contains(QString::number(s.w->LinesGivenUp) + QStringLiteral(" received lines")))
        << s.w->lblStatus->text().toStdString();
}

// At the bound exactly: a backlog of exactly the bound is kept whole, and when the lines
// after a line end fill the bound to the byte, the cut is at that line end, so no more
// lines are given up than the bound needs.
TEST(Receiver, BacklogAtTheBoundGivesUpNoLineMoreThanItMust)
{
    const struct { const char* legend; int head; } cases[] = {
        { "exactly the bound: nothing given up", 0 },
        { "three lines over: those three given up", 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legend);
        Station s;
        QByteArray arriving;
        for (int i = 0; arriving.size() <= 4000; ++i)
            arriving += sentence("M," + QByteArray::number(i) + ",1013.25");
        arriving += sentence("N,1");
        QByteArray head;
        for (int i = 0; i < c.head; ++i)
            head += sentence("R," + QByteArray::number(i) + ",1013.25");
        QByteArray tail;
        for (int i = c.head + 1; tail.size() + arriving.size() <= frmMain::kMaxBacklog - 2000; ++i)
            tail += sentence("R," + QByteArray::number(i) + ",1013.25");
        // The line after the head, padded so that it and everything after it, with the
        // line feed before it when there is a head, make exactly the bound.
        const QByteArray number = QByteArray::number(c.head);
        const qsizetype pad = frmMain::kMaxBacklog - (c.head ? 1 : 0) - tail.size() - arriving.size()
            - sentence("R," + number + ",1013.25,").size();
        const QByteArray padded = sentence("R," + number + ",1013.25," + QByteArray(pad, 'x'));
        ASSERT_EQ(padded.size() + tail.size() + arriving.size() + (c.head ? 1 : 0), frmMain::kMaxBacklog);

        s.w->ReceiveBuffer = head + padded + tail;
        s.pty.write(arriving);
        ASSERT_TRUE(s.waitForPort(int(arriving.size())));
        quint8 got = 0;
        s.w->ReadSentence(5, got);

        ASSERT_EQ(got, 1);
        EXPECT_EQ(s.w->SentenceFields[1], number) << "the padded line is kept";
        EXPECT_EQ(s.w->LinesGivenUp, c.head);
    }
}

// Lines for the log and the display alike: the bound, the carriage return, the runaway.
TEST(LineFramer, CutsLinesAndDropsOnlyARunaway)
{
    constexpr qsizetype kMax = vt::LineFramer::kMaxLine;
    const struct {
        const char* legend;
        QList<QByteArray> reads;
        QList<QByteArray> lines;  // "" stands for a runaway's report
        bool midLine;             // afterwards
    } rows[] = {
        { "one read, two lines and a line feed", { "A\r\nB\r\n" }, { "A\r", "\nB\r" }, false },
        { "a line over three reads", { "A,", "1*", "2\r" }, { "A,1*2\r" }, false },
        { "a half line waits", { "A\rB," }, { "A\r" }, true },
        { "a line feed alone is no half line", { "A\r\n" }, { "A\r" }, false },
        { "a line of the bound exactly", { QByteArray(kMax, 'x') + "\r" }, { QByteArray(kMax, 'x') + "\r" }, false },
        { "the bound reached over two reads", { QByteArray(kMax - 1, 'x'), "x\r" }, { QByteArray(kMax, 'x') + "\r" },
          false },
        { "one over the bound, its end in the same read", { QByteArray(kMax + 1, 'x') + "\rA\r" }, { "", "A\r" },
          false },
        { "one over the bound over two reads, reported once",
          { QByteArray(kMax, 'x'), "x", QByteArray(9000, 'x'), "x\rA\r" }, { "", "A\r" }, false },
        { "a runaway not yet ended is mid-line", { QByteArray(kMax + 1, 'x') }, { "" }, true },
        { "a NUL is a character like any other", { QByteArray("A\0B\r", 4) }, { QByteArray("A\0B\r", 4) }, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.legend);
        vt::LineFramer framer;
        QList<QByteArray> lines;
        for (const QByteArray& read : row.reads)
            framer.feed(read, [&](QByteArrayView line) { lines << line.toByteArray(); });
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(framer.midLine(), row.midLine);
    }
}

// The receiver's wait counts changes of the seconds; the clock may be set meanwhile.
TEST(SecondChanges, CountsWhatPassedAndASetClockOnce)
{
    const struct {
        const char* legend;
        int start;
        QList<std::pair<int, qint64>> readings;  // seconds of the day, steady ms since the start
        int changes;
    } rows[] = {
        { "a second at a time", 100, { { 101, 1000 }, { 102, 2000 }, { 103, 3000 } }, 3 },
        { "slept through three seconds", 100, { { 103, 3000 } }, 3 },
        { "read late within the second", 100, { { 101, 1999 } }, 1 },
        { "the same second again", 100, { { 100, 500 }, { 100, 900 } }, 0 },
        { "midnight", 86399, { { 0, 1000 }, { 1, 2000 } }, 2 },
        { "slept over midnight", 86398, { { 1, 3000 } }, 3 },
        { "clock set back an hour", 7200, { { 3600, 1000 }, { 3601, 2000 } }, 2 },
        { "clock set forward an hour", 3600, { { 7200, 1000 }, { 7201, 2000 } }, 2 },
        { "clock set back over midnight", 10, { { 86000, 1000 } }, 1 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.legend);
        vt::SecondChanges seconds(row.start, 50000);
        int changes = 0;
        for (const auto& [second, ms] : row.readings)
            changes = seconds.update(second, 50000 + ms);
        EXPECT_EQ(changes, row.changes);
    }
}

TEST(Receiver, BufferEmptiedByAHandlerDuringTheCharacterLoopEndsTheCall)
{
    Station s;
    s.clock->autoAdvance = false;
    s.w->ReceiveBuffer = "X,1,2*03";
    // Clears the displays (and so the buffer) at the first yield after the first field
    // has begun, that is, inside the character loop.
    QTimer clearer;
    QObject::connect(&clearer, &QTimer::timeout, [&] {
        if (!s.w->SentenceFields[0].isEmpty()) {
            s.w->ClearDisplays();
            clearer.stop();
        }
    });
    clearer.start(0);
    s.pty.write("\r\n");
    quint8 got = 1;
    s.w->ReadSentence(5, got);
    EXPECT_EQ(got, 0);
    for (const QByteArray& f : s.w->SentenceFields)
        EXPECT_TRUE(f.isEmpty());
    EXPECT_TRUE(s.log().isEmpty());
}

TEST(Receiver, KeepsReceivingWhenTheLogCannotBeWritten)
{
    Station s;
    ASSERT_TRUE(QDir(s.folder.path()).mkdir(QStringLiteral("log.txt")));
    s.send("12,3,R,0,1013.25,120.5");
    quint8 got = 0;
    s.w->ReadSentence(5, got);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(s.w->SentenceFields[4], "1013.25");
    EXPECT_FALSE(s.w->LogFailure.isEmpty());
}

// A line's stamp is the moment its carriage return arrived, however long it then waited
// to be shown.
TEST(Receiver, StampIsTheMomentTheLineArrived)
{
    const QByteArray a = sentence("12,3,R,0,1013.25,120.5");
    const QByteArray b = sentence("12,3,R,0,1013.5,120.5");
    const auto arrive = [&](Station& s) {
        s.pty.write(a + b);
        ASSERT_TRUE(s.waitForPort(int(a.size() + b.size())));
        s.clock->moment.setTime(QTime(17, 53, 40));
    };
    const struct {
        const char* legend;
        std::function<void(Station&)> deliver;
    } rows[] = {
        { "two in one read: the second waits for the next tick", arrive },
        { "read while a message box stood open", [&](Station& s) {
              s.onMessage = [&](const QString&) { arrive(s); };
              s.w->txtNetID->setText(QStringLiteral("x"));
              s.w->cmdNetID_Click();
              ASSERT_EQ(s.messages.size(), 1);
          } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.legend);
        Station s;
        row.deliver(s);
        s.tick();
        s.tick();
        EXPECT_EQ(s.w->SentenceFields[4], "1013.5");
        EXPECT_EQ(s.log(), "08/12/2026 17:52:19," + a.chopped(2) + "\r\n08/12/2026 17:52:19," + b.chopped(2) + "\r\n");
    }
}

TEST(Receiver, HandlersRunWhileItWaits)
{
    Station s;
    s.clock->autoAdvance = false;
    bool handled = false;
    QTimer::singleShot(0, s.w.get(), [&] {
        handled = true;
        s.send("A,1");
    });
    quint8 got = 0;
    s.w->ReadSentence(5, got);
    EXPECT_TRUE(handled);
    EXPECT_EQ(got, 1);
}

} // namespace
