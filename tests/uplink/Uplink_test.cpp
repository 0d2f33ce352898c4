// SPDX-License-Identifier: GPL-3.0-or-later
// The uplink's mark, its reading of the log and the message the office reads back: the
// faults that would lose a reading, store one twice or let a stranger's bytes through.
#include "record/LogLine.h"
#include "uplink/LogMark.h"
#include "uplink/LogTail.h"
#include "uplink/Payload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vt;

namespace {

// The identity used throughout: 32 lowercase hex digits, the one form ParseMark and ReadPayload
// accept; rows below refuse it in capitals or one character short.
const QByteArray kId = "0123456789abcdef0123456789abcdef";
// Kept as a char array so the NUL inside survives: a QByteArray built from the pointer alone would
// end at it, so the row that uses it passes sizeof kNulLine - 1, dropping only the terminator.
const char kNulLine[] = "14.12.26 07:00:00,1\0,3*7F\r\n";

TEST(LogMark, ReadsOnlyAWholeMarkOfItsOwnForm)
{
    // A mark is the word, version 1, the identity, one space and an unsigned decimal offset, then
    // a line end; each nullopt row breaks one of these, and the 19-digit offset lies beyond
    // qint64's largest value, 9223372036854775807.
    const struct {
        QByteArray text;
        std::optional<qint64> offset;
    } rows[] = {
        { "ventholm-uplink-mark 1 " + kId + " 4711\n", 4711 },
        { "ventholm-uplink-mark 1 " + kId + " 0\n", 0 },
        { "ventholm-uplink-mark 1 " + kId + " 4711", std::nullopt },  // torn: no line end
        { "ventholm-uplink-mark 2 " + kId + " 4711\n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId.toUpper() + " 4711\n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId.left(31) + " 4711\n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId + " -4711\n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId + " +4711\n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId + "  4711\n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId + " 4711 \n", std::nullopt },
        { "ventholm-uplink-mark 1 " + kId + " 9999999999999999999\n", std::nullopt },
        { QByteArray(), std::nullopt },
    };
    for (const auto& row : rows) {
        const auto mark = ParseMark(row.text);
        // Refusals and offsets are both compared as optionals, so a refused row must give nullopt
        // and an accepted one its exact offset.
        EXPECT_EQ(mark ? std::optional(mark->offset) : std::nullopt, row.offset) << row.text.constData();
        if (mark) {
            EXPECT_EQ(mark->identity, kId);
        }
    }
}

TEST(LogMark, IsReplacedWholeAndResumedOnlyInItsOwnLogAtALineStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("uplink.mark");
    EXPECT_FALSE(ReadMark(path));
    // 123456789012 is beyond 32 bits, so the mark must keep a 64-bit offset; each write replaces
    // the one before, and WriteMark returns an empty string on success.
    for (const qint64 offset : { 0LL, 47LL, 123456789012LL }) {
        ASSERT_EQ(WriteMark(path, { kId, offset }), QString());
        const auto back = ReadMark(path);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->offset, offset);
    }
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { "uplink.mark" });

    const LogMark mark { kId, 470 };
    // ResumeOffset gives back the stored offset only when the identity matches, the log is at
    // least that long and a line starts there; any other case, or no mark at all, starts from 0.
    // With the mark at 470, a 470-byte log resumes at 470 but a 469-byte one at 0.
    const struct {
        std::optional<LogMark> stored;
        QByteArray identity;
        qint64 size;
        bool lineStart;
        qint64 resume;
    } rows[] = {
        { mark, kId, 1000, true, 470 },
        { mark, kId, 470, true, 470 },
        { mark, kId, 469, true, 0 },                                  // the log is shorter: not the same log
        { mark, kId, 1000, false, 0 },                                // not at a line's start
        { mark, "fedcba9876543210fedcba9876543210", 1000, true, 0 },  // a log started afresh
        { std::nullopt, kId, 1000, true, 0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ(ResumeOffset(row.stored, row.identity, row.size, row.lineStart), row.resume) << row.size;
}

// LogIdentity follows the first line's bytes: a copy gives the same identity, a line one second
// later another, and it is 32 characters long.
TEST(LogMark, ALogStartedAfreshHasAnotherIdentityAndACopyTheSame)
{
    const QByteArray first = "2026-12-14 07:00:00,12,3,R,0,998.92,120.0*7F\r\n";
    EXPECT_EQ(LogIdentity(first), LogIdentity(QByteArray(first)));
    EXPECT_NE(LogIdentity(first), LogIdentity("2026-12-14 07:00:01,12,3,R,0,998.92,120.0*7F\r\n"));
    EXPECT_EQ(LogIdentity(first).size(), 32);
}

TEST(LogTail, HandsOutWholeLinesOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    QFile log(path);
    // Unbuffered, so each write reaches the file at once and the tail sees it without a flush.
    ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // "line one\r\n" is 10 bytes, so line two starts at 10 and line three at 20; "line thr" is
    // left without a line end.
    log.write("line one\r\nline two\r\nline thr");
    LogTail tail(path);
    ASSERT_EQ(tail.open(), QString());
    EXPECT_EQ(tail.firstLine(), "line one\r\n");
    EXPECT_TRUE(tail.lineStartsAt(10));
    EXPECT_FALSE(tail.lineStartsAt(11));
    // read(offset, limit) hands out only whole lines, so the unfinished third line is held back.
    EXPECT_EQ(tail.read(0, 1 << 20).bytes, "line one\r\nline two\r\n");
    // A limit inside a line cuts before it; one inside the first line still gives it.
    EXPECT_EQ(tail.read(0, 15).bytes, "line one\r\n");
    EXPECT_EQ(tail.read(0, 3).bytes, "line one\r\n");
    EXPECT_EQ(tail.read(20, 1 << 20).bytes, "");  // being written
    log.write("ee\r\n");
    EXPECT_EQ(tail.read(20, 1 << 20).bytes, "line three\r\n");
    EXPECT_FALSE(tail.replaced());
    // A stretch with no line end, longer than any line, is handed out so it cannot stall the log.
    log.write(QByteArray(kMaxLogLine + 10, 'x'));
    EXPECT_EQ(tail.read(32, 1 << 20).bytes.size(), kMaxLogLine + 1);
    log.close();
    QFile::remove(path);
    // Once the file is gone from its path, replaced() turns true.
    EXPECT_TRUE(tail.replaced());
}

// Builds a message: the given header, or with none given a header for station site-a, kId, form
// de_DE and the stretch 0 to 1 << 20, then each line appended at its offset.
QByteArray Message(const QList<QPair<qint64, QByteArray>>& lines, QByteArray header = {})
{
    QByteArray payload = header.isNull() ? PayloadHeader("site-a", kId, "de_DE", 0, 1 << 20) : header;
    for (const auto& [offset, line] : lines)
        AppendPayloadLine(payload, offset, line);
    return payload;
}

TEST(Payload, TakesWhatTheUplinkSendsAndRefusesEveryOtherShape)
{
    const QByteArray a = "14.12.26 07:00:00,12,3,R,0,998.92,120.0*7F\r\n";
    const QByteArray b = "14.12.26 07:00:01,12,3,R,0,998.93,120.0*7E\r\n";
    const QByteArray message = Message({ { 0, a }, { a.size(), b } });  // the read points into it
    const auto good = ReadPayload(message);
    ASSERT_TRUE(std::holds_alternative<Payload>(good)) << qPrintable(std::get<QString>(good));
    const Payload& p = std::get<Payload>(good);
    EXPECT_EQ(p.station, "site-a");
    EXPECT_EQ(p.identity, kId);
    EXPECT_EQ(p.form, "de_DE");
    ASSERT_EQ(p.lines.size(), 2u);
    // a is 44 bytes, so b sits at offset 44, right after it; lines come back without their "\r\n",
    // hence b.chopped(2).
    EXPECT_EQ(p.lines[1].offset, a.size());
    EXPECT_EQ(p.lines[1].line, b.chopped(2));
    EXPECT_TRUE(std::holds_alternative<Payload>(ReadPayload(Message({}))));  // no lines: nothing to store

    // Each row breaks one rule. The header's last two numbers are the stretch the lines must lie
    // in, so with 1 to 99 a line at 0 lies before it, and with 0 to 10 the 44-byte line at 0 runs
    // past it; a line at a.size() - 1 begins inside the one before.
    const struct {
        const char* what;
        QByteArray payload;
    } refused[] = {
        { "no header line", "ventholm-log 1 site-a " + kId + " de_DE 0 99" },
        { "another kind", "ventholm-mark 1 site-a " + kId + " de_DE 0 99\n" },
        { "another version", "ventholm-log 2 site-a " + kId + " de_DE 0 99\n" },
        { "a station with a topic level", Message({}, "ventholm-log 1 site/a " + kId + " de_DE 0 99\n") },
        { "a station with a wildcard", Message({}, "ventholm-log 1 site+ " + kId + " de_DE 0 99\n") },
        { "an identity in capitals", Message({}, "ventholm-log 1 site-a " + kId.toUpper() + " de_DE 0 99\n") },
        { "a short identity", Message({}, "ventholm-log 1 site-a " + kId.left(31) + " de_DE 0 99\n") },
        { "a form with a path", Message({}, "ventholm-log 1 site-a " + kId + " ../de_DE 0 99\n") },
        { "a header word more", Message({}, "ventholm-log 1 site-a " + kId + " de_DE 0 99 x\n") },
        { "a stretch that ends before it starts", Message({}, "ventholm-log 1 site-a " + kId + " de_DE 99 0\n") },
        { "a line before the stretch", Message({ { 0, a } }, "ventholm-log 1 site-a " + kId + " de_DE 1 99\n") },
        { "a line past the stretch", Message({ { 0, a } }, "ventholm-log 1 site-a " + kId + " de_DE 0 10\n") },
        { "a truncated message", Message({ { 0, a } }).chopped(1) },
        { "a line without offset", Message({}) + a },
        { "a signed offset", Message({ { 0, a } }).replace("\n0 14.", "\n-0 14.") },
        { "offsets that go back", Message({ { a.size(), b }, { 0, a } }) },
        { "lines that overlap", Message({ { 0, a }, { a.size() - 1, b } }) },
        { "the same line twice", Message({ { 0, a }, { 0, a } }) },
        { "a control character", Message({ { 0, QByteArray("14.12.26 07:00:00,1\x1b[2J,3*7F\r\n") } }) },
        { "a NUL", Message({ { 0, QByteArray(kNulLine, sizeof kNulLine - 1) } }) },
        { "bytes that are not UTF-8", Message({ { 0, "14.12.26 07:00:00,\xff\xfe,3*7F\r\n" } }) },
        { "a line longer than any log line", Message({ { 0, QByteArray(kMaxLogLine + 1, 'x') + "\r\n" } }) },
        { "a message over the limit", Message({ { 0, QByteArray(kMaxPayload, 'x') + "\n" } }) },
    };
    // Each refused shape must come back as the error string, never as a Payload.
    for (const auto& row : refused)
        EXPECT_TRUE(std::holds_alternative<QString>(ReadPayload(row.payload))) << row.what;
}

TEST(Payload, AStationIsNamedByOneTopicLevelOfPlainCharacters)
{
    // Names are 1 to 64 characters of ASCII letters, digits, '-' and '_'; '@', '[', '`', '{' and
    // ':' sit just outside the ranges A-Z, a-z and 0-9, and the three-byte row keeps its NUL
    // through its explicit length.
    for (const QByteArray& good : { QByteArray("site-a"), QByteArray("Z"), QByteArray("az_AZ-09"), QByteArray(64, 'z') })
        EXPECT_TRUE(IsStationName(good)) << good.constData();
    for (const QByteArray& bad : { QByteArray(), QByteArray(65, 'a'), QByteArray("a b"), QByteArray("a/b"), QByteArray("a+"),
                                   QByteArray("a#"), QByteArray("a.b"), QByteArray("s\xc3\xa9"), QByteArray("a\0b", 3),
                                   QByteArray("@"), QByteArray("["), QByteArray("`"), QByteArray("{"), QByteArray(":") })
        EXPECT_FALSE(IsStationName(bad)) << bad.constData();
}

TEST(Payload, AReceiptNamesTheLogAndTheStretchStored)
{
    // ReceiptText and ReadReceipt round-trip identity, from and to; refused are from after to, a
    // missing or extra number, capitals, a negative start and an empty receipt.
    const auto back = ReadReceipt(ReceiptText(kId, 470, 9400));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->identity, kId);
    EXPECT_EQ(back->from, 470);
    EXPECT_EQ(back->to, 9400);
    for (const QByteArray& bad : { kId + " 9400 470", kId + " 470", kId + " 470 9400 1", kId.toUpper() + " 470 9400",
                                  kId + " -1 9400", QByteArray() })
        EXPECT_FALSE(ReadReceipt(bad)) << bad.constData();
}

} // namespace
