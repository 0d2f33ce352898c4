// SPDX-License-Identifier: GPL-3.0-or-later
#include "sentence/Checksum.h"

#include <gtest/gtest.h>

#include <QList>

#include <array>

#include <ostream>
#include <string>

namespace {

// Building from data and size keeps embedded NULs, which a plain C-string constructor would cut
// off.
QByteArray bytes(const std::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

struct VerifyRow {
    const char* legend;
    std::string text;  // std::string so rows can hold NUL
    bool valid;
};

// Lets a failing row print its legend instead of raw bytes.
void PrintTo(const VerifyRow& r, std::ostream* os)
{
    *os << r.legend;
}

// One test per row of kVerifyRows; the PrintTo above names a failing row by its legend.
class VerifyChecksumTable : public ::testing::TestWithParam<VerifyRow> {};

TEST_P(VerifyChecksumTable, Row)
{
    const VerifyRow& r = GetParam();
    EXPECT_EQ(vt::VerifyChecksum(bytes(r.text)), r.valid) << r.legend;
}

using namespace std::string_literals;

// In the X row, the exclusive-or of the characters after the first (0x2C ^ 0x31 ^ 0x32 ^ 0x2C) is
// 0x03, so replacing X with Y keeps it valid. The check must be exactly two upper-case hex digits,
// and only the text before the first CR counts.
const VerifyRow kVerifyRows[] = {
    // Worked values.
    { "node reading X", "X,1,2*03\r", true },
    { "first character is left out, so Y gives the same", "Y,1,2*03\r", true },
    { "full reading", "12,3,B,1013.25*45\r", true },
    { "single character body", "A*00\r", true },
    { "empty body: '*' first", "*2A\r", true },
    { "without trailing CR", "X,1,2*03", true },

    // Wrong or malformed check.
    { "empty text", "", false },
    { "no star", "X,1,2\r", false },
    { "no star, no CR", "X,1,2", false },
    { "wrong check", "X,1,2*04\r", false },
    { "digits swapped", "12,3,B,1013.25*54\r", false },
    { "single digit instead of 03", "X,1,2*3\r", false },
    { "nothing after star", "X,1,2*", false },
    { "one digit, end of text", "X,1,2*0", false },
    { "lower-case hex", "*2a\r", false },
    { "body changed after first character", "X,1,3*03\r", false },
    { "empty body with wrong check", "*00\r", false },
    { "a space is a character, not a check digit to skip", "X,1,2* 03\r", false },

    // Control characters play no part, wherever they sit.
    { "LF before the body", "\nX,1,2*03\r", true },
    { "LF inside the body", "X,1\n,2*03\r", true },
    { "TAB inside the body", "X,\t1,2*03\r", true },
    { "NUL inside the body", "X,1\0,2*03\r"s, true },
    { "NUL before the body", "\0X,1,2*03\r"s, true },
    { "LF right after star", "X,1,2*\n03\r", true },
    { "TAB between the digits", "X,1,2*0\t3\r", true },
    { "NUL between the digits", "X,1,2*0\x00" "3\r"s, true },
    { "control before a '*'-first body", "\n\t*2A\r", true },

    // Only the first sentence counts.
    { "garbage after CR", "X,1,2*03\rjunk", true },
    { "bad second sentence", "X,1,2*03\rX,1,2*99\r", true },
    { "check digit split across CR", "X,1,2*0\r3", false },
    { "star only after the CR", "X\r,1,2*03\r", false },
    { "first sentence has no star", "X,1,2\rX,1,2*03\r", false },
    { "good second sentence does not rescue the first", "X,1,2*99\rX,1,2*03\r", false },
    { "extra characters after the two digits", "X,1,2*03ZZ\r", true },
};

INSTANTIATE_TEST_SUITE_P(Checksum, VerifyChecksumTable, ::testing::ValuesIn(kVerifyRows));

TEST(Checksum, FirstCharacterDoesNotMatter)
{
    // Bytes below 32 are skipped because control characters are dropped before checking, so they
    // could not be a first character; '*' is skipped because it would end the body at once.
    for (int c = 32; c < 256; ++c) {
        if (c == '*')
            continue;
        QByteArray text = "?,1,2*03\r";
        text[0] = char(c);
        EXPECT_TRUE(vt::VerifyChecksum(text)) << "first character " << c;
    }
}

TEST(Checksum, StripControlChars)
{
    struct Row {
        const char* legend;
        std::string in;
        std::string out;
    };
    // high holds every byte from 127 (DEL) to 255, all of which must survive stripping.
    std::string high;
    for (int c = 127; c < 256; ++c)
        high.push_back(char(c));
    const Row rows[] = {
        { "CR LF dropped", "A\r\n", "A" },
        { "all control", "\r\n\t\0\x1f"s, "" },
        { "empty", "", "" },
        { "mixed", "\nX,\t1\0,2*03\r"s, "X,1,2*03" },
        { "space is kept", " a b ", " a b " },
        { "bytes 127..255 kept", high, high },
    };
    for (const Row& r : rows)
        EXPECT_EQ(vt::StripControlChars(bytes(r.in)), bytes(r.out)) << r.legend;
}

TEST(Checksum, ChecksumTextMatchesVerify)
{
    struct Row {
        std::string body;
        const char* check;
    };
    // Rows with a null check test only the round trip and the refusal, not a fixed value.
    const Row rows[] = {
        { "X,1,2", "03" },
        { "Y,1,2", "03" },
        { "12,3,B,1013.25", "45" },
        { "A", "00" },
        { "", "2A" },
        { "\n\t", "2A" },
        { "\nX,1\0,2"s, "03" },
        { "#,\xff\x80,9", nullptr },
        { "$CMD,SET,INTERVAL,60", nullptr },
    };
    for (const Row& r : rows) {
        const QByteArray body = bytes(r.body);
        const QByteArray check = vt::ChecksumText(body);
        // The check is always two characters, even for an empty body or bytes above 127.
        ASSERT_EQ(check.size(), 2);
        if (r.check) {
            EXPECT_EQ(check, QByteArray(r.check)) << r.body;
        }
        EXPECT_TRUE(vt::VerifyChecksum(body + '*' + check + '\r')) << r.body;
        // Any other check must be refused.
        QByteArray wrong = check;
        // Changing the second digit always gives another check: '0' becomes '1' and anything else
        // becomes '0', so "03" turns into "00" and "00" into "01".
        wrong[1] = wrong[1] == '0' ? '1' : '0';
        EXPECT_FALSE(vt::VerifyChecksum(body + '*' + wrong + '\r')) << r.body;
    }
}

TEST(Checksum, SplitSentence)
{
    struct Row {
        const char* legend;
        std::string in;
        qsizetype cr;                // where the split ended; -1: no carriage return
        QList<QByteArray> fields;    // entries 0.. (the rest stay empty)
    };
    // many holds the 23 numbers 0 to 22 separated by commas; twenty holds the first 20, the most
    // the fields array can take.
    QByteArray many;
    QList<QByteArray> twenty;
    for (int i = 0; i < 23; ++i) {
        many += (i ? "," : "") + QByteArray::number(i);
        if (i < 20)
            twenty << QByteArray::number(i);
    }
    // cr is an index into the raw input, counting bytes later dropped. For example,
    // "A\0B,C\tD*00\r" gives 10, and the leading LF makes "\nX,1*00\r" give 7.
    const Row rows[] = {
        { "fields up to the star", "X,1,2*03\r\n", 8, { "X", "1", "2" } },
        { "leading line feed skipped", "\nX,1*00\r", 7, { "X", "1" } },
        { "empty fields between commas", "A,,B*00\r", 7, { "A", "", "B" } },
        { "NUL dropped, tab kept", "A\0B,C\tD*00\r"s, 10, { "AB", "C\tD" } },
        { "commas after the star still count, nothing stored", "A*0,0\r", 5, { "A" } },
        { "no carriage return", "A,1*00", -1, { "A", "1" } },
        { "only the first line", "A\rB,C\r", 1, { "A" } },
        { "fields past the twentieth ignored", many.toStdString() + "*00\r", many.size() + 3, twenty },
    };
    for (const Row& r : rows) {
        // The array is fresh for each row, so entries the split does not reach must stay empty.
        std::array<QByteArray, 20> fields;
        EXPECT_EQ(vt::SplitSentence(bytes(r.in), fields.data(), int(fields.size())), r.cr) << r.legend;
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(fields[size_t(i)], i < r.fields.size() ? r.fields[i] : QByteArray()) << r.legend << ", field " << i;
    }
}

TEST(Checksum, SplitSentenceStopsWhenTheCallbackSaysSo)
{
    std::array<QByteArray, 20> fields;
    int calls = 0;
    // The third call returns false after 'A' and 'B' were taken, so the split stops with -1,
    // leaving only "AB" stored.
    const qsizetype cr = vt::SplitSentence("AB,C*00\r", fields.data(), 20, [&] { return ++calls < 3; });
    EXPECT_EQ(cr, -1);
    EXPECT_EQ(calls, 3) << "once per character before the carriage return, until it says stop";
    EXPECT_EQ(fields[0], "AB");
    EXPECT_TRUE(fields[1].isEmpty());

    calls = 0;
    // A callback that always agrees is called once per character of "AB,C*00", 7 times, and the
    // CR's index 7 comes back.
    EXPECT_EQ(vt::SplitSentence("AB,C*00\r", fields.data(), 20, [&] { return ++calls > 0; }), 7);
    EXPECT_EQ(calls, 7);
}

} // namespace
