// SPDX-License-Identifier: GPL-3.0-or-later
// The log picture tool: reading log lines in a locale's short forms, the day's panels
// and their drawn points, and the tool's answers to a missing or empty log.
#include "LogPlot.h"

#include "sentence/Checksum.h"
#include "sentence/Clock.h"
#include "support/Pty.h"
#ifndef _WIN32
#include "e2e/E2eProcesses.h"
#endif

#include <QColor>
#include <QFile>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <tuple>

using namespace vt::logplot;

namespace {

QByteArray checked(const QByteArray& body)
{
    return body + '*' + vt::ChecksumText(body);
}

const QDate kDay(2026, 12, 9);

// What the tool printed, with Windows' CR LF line ends read as LF.
QByteArray printed(QByteArray text)
{
    return text.replace("\r\n", "\n");
}

// Windows takes the time zone and the regional settings from the system, not from TZ
// and LC_ALL, so the cases that set those run elsewhere only.
#ifdef _WIN32
constexpr bool kZoneAndLocaleFromEnvironment = false;
#else
constexpr bool kZoneAndLocaleFromEnvironment = true;
#endif

// A log line as the station writes it under a locale, without its line end.
QByteArray logLine(const QLocale& locale, QDate date, QTime time, const QByteArray& sentence)
{
    return vt::FormatLogLine(vt::LogFormOf(locale), QDateTime(date, time), sentence).chopped(2);
}

struct LineCase {
    const char* name;
    QByteArray sentence;  // as logged
    bool readable;
    char letter = 0;
    const char* node = "";
    bool imperial = false;
    double pressure = 0, elevation = 0;
};

std::vector<LineCase> lineCases()
{
    return {
        { "base", checked("12,3,B,0,1013.25,120.5"), true, 'B', "3", false, 1013.25, 120.5 },
        { "rover imperial", checked("12,3,R,1,29.92,395.3"), true, 'R', "3", true, 29.92, 395.3 },
        { "network, extra fields", checked("12,5,T,0,1009,151,7,8"), true, 'T', "5", false, 1009, 151 },
        { "datum: readings in 5 and 8", checked("12,5,D,-1,0,0.52,0,120.0,-4.2"), true, 'D', "5", false, 0.52, -4.2 },
        { "adjust: readings in 5 and 8", checked("12,5,A,0,1,0.10,0,x,0.8,12.5"), true, 'A', "5", true, 0.10, 0.8 },
        { "wrong check value", "12,3,B,0,1013.25,120.5*00", false },
        { "cut short, no check", "12,3,B,0,1013.2", false },
        { "lower-case letter", checked("12,3,b,0,1013.25,120.5"), false },
        { "other letter", checked("12,3,X,0,1013.25,120.5"), false },
        { "units flag 2", checked("12,3,B,2,1013.25,120.5"), false },
        { "pressure not a number", checked("12,3,B,0,abc,120.5"), false },
        { "elevation missing", checked("12,3,B,0,1013.25"), false },
        { "differential too short", checked("12,5,D,1,0,0.5,0,120"), false },
    };
}

// One setting's stamps as Qt 6.4 writes them (" ", upper case) on 13 December 2026 at
// 2:05:09 PM, and as Qt 6.8 does (U+202F, the setting's own case) the next day at 2:05:09 AM.
const struct {
    const char* locale;
    QByteArray qt64, qt68;
} kStamps[] = {
    { "en_US", "12/13/26 2:05:09 PM", "12/14/26 2:05:09\xe2\x80\xaf" "AM" },
    { "en_AU", "13/12/26 2:05:09 PM", "14/12/26 2:05:09\xe2\x80\xaf" "am" },
    { "el_GR", "13/12/26 2:05:09 \xce\x9c.\xce\x9c.", "14/12/26 2:05:09\xe2\x80\xaf\xcf\x80.\xce\xbc." },
};

} // namespace

// Every case in locales whose date or time hold spaces, commas or an AM/PM mark.
TEST(LogPlotLines, ReadsWhatTheStationWritesAndRefusesTheRest)
{
    for (const QLocale& locale : { QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                                   QLocale(QLocale::C), QLocale::system() }) {
        LineReader reader(vt::LogFormOf(locale));
        for (const LineCase& c : lineCases()) {
            SCOPED_TRACE(locale.name().toStdString() + ": " + c.name);
            const QByteArray line = logLine(locale, kDay, QTime(15, 4, 5), c.sentence);
            const auto r = reader.read(line);
            ASSERT_EQ(r.has_value(), c.readable) << line.constData();
            if (!r)
                continue;
            EXPECT_EQ(r->seconds, 15 * 3600 + 4 * 60 + 5);
            EXPECT_EQ(r->date, locale.toString(kDay, QLocale::ShortFormat));
            EXPECT_EQ(r->letter, c.letter);
            EXPECT_EQ(r->node, QByteArray(c.node));
            EXPECT_EQ(r->imperial, c.imperial);
            EXPECT_DOUBLE_EQ(r->pressure, c.pressure);
            EXPECT_DOUBLE_EQ(r->elevation, c.elevation);
        }
    }
    // Lines without a date and time in the locale's forms.
    LineReader reader(vt::LogFormOf(QLocale(QLocale::English, QLocale::UnitedStates)));
    const QByteArray sentence = checked("12,3,B,0,1013.25,120.5");
    for (const QByteArray& line : { QByteArray("12/9/26,") + sentence, QByteArray("13/40/26 3:04:05 PM,") + sentence,
                                    QByteArray("12/9/26 25:04:05 PM,") + sentence, QByteArray("12/9/26 3:04:05PM,") + sentence,
                                    QByteArray("12/9/26 3:04:05\xe2\x80\x89" "PM,") + sentence, QByteArray(" 3:04:05 PM,") + sentence,
                                    sentence, QByteArray() })
        EXPECT_FALSE(reader.read(line)) << line.constData();

    // Every setting Qt knows: its lines give back the date and time they were written
    // at. Chakma and Adlam digits lie beyond U+FFFF, where QLocale reads no date.
    const std::vector<vt::LogForm> known = vt::KnownLogForms();
    for (const std::vector<vt::LogForm>& forms : { known, vt::OtherLogForms(known) })
        for (const vt::LogForm& form : forms) {
            if (form.names.front().startsWith(QLatin1String("ccp_")) || form.names.front().startsWith(QLatin1String("ff_Adlm_")))
                continue;
            vt::LogLineReader formReader(form);
            for (const QDateTime& at : { QDateTime(kDay, QTime(0, 4, 5)), QDateTime(QDate(2027, 1, 31), QTime(12, 59, 7)),
                                         QDateTime(kDay, QTime(13, 1, 2)) }) {
                const QByteArray line = vt::FormatLogLine(form, at, sentence).chopped(2);
                const auto parts = formReader.read(line);
                EXPECT_TRUE(parts && QDateTime(parts->date, parts->time) == at) << form.describe().toStdString() << ": " << line.constData();
            }
        }
}

class LogPlotDay : public ::testing::Test {
protected:
    void writeLog(const QList<QByteArray>& lines)
    {
        QByteArray bytes;
        for (const QByteArray& l : lines)
            bytes += l + "\r\n";
        ASSERT_TRUE(folder.writeFile(QStringLiteral("log.txt"), bytes));
    }
    QByteArray line(QDate date, int seconds, const QByteArray& body)
    {
        return logLine(QLocale::system(), date, QTime(0, 0).addSecs(seconds), checked(body));
    }
    // The small day: base 3 every 10 s for a minute, rover 3 in both units, datum 5,
    // yesterday's lines and four bad ones.
    void writeSmallDay()
    {
        QList<QByteArray> lines;
        const QDate yesterday = kDay.addDays(-1);
        lines << line(yesterday, 80000, "12,3,B,0,1000,100") << line(yesterday, 80001, "12,3,B,0,1000,100");
        for (int i = 0; i < 6; ++i)
            lines << line(kDay, 36000 + 10 * i, "12,3,B,0," + QByteArray::number(1013 + i) + "," + QByteArray::number(120 - i));
        lines << line(kDay, 36005, "12,3,R,0,1011.5,130") << line(kDay, 36015, "12,3,R,1,29.9,427")
              << line(kDay, 36025, "12,3,R,1,29.8,428") << line(kDay, 36030, "12,5,D,1,0,0.5,0,120,-2");
        lines << "garbage" << logLine(QLocale::system(), kDay, QTime(10, 0, 30), "12,3,B,0,1013,120*00")
              << line(kDay, 36040, "12,3,Q,0,1013,120") << QByteArray(5000, 'x');
        writeLog(lines);
    }

    ProgramFolder folder;
};

TEST_F(LogPlotDay, PanelsPerLetterNodeAndUnitsHoldTheDaysReadings)
{
    writeSmallDay();
    Options options;
    options.columns = 100;
    const DayPlot plot = ReadLog(folder.file(QStringLiteral("log.txt")), options);
    ASSERT_TRUE(plot.error.isEmpty()) << plot.error.toStdString();
    EXPECT_EQ(plot.date, QLocale::system().toString(kDay, QLocale::ShortFormat));
    EXPECT_EQ(plot.lines, 16);
    EXPECT_EQ(plot.unreadable, 4);
    EXPECT_EQ(plot.otherDays, 2);
    EXPECT_EQ(plot.leftOut, 0);
    EXPECT_EQ(plot.firstSeconds, 36000);
    EXPECT_EQ(plot.lastSeconds, 36050);

    struct Expected {
        char letter;
        const char* node;
        bool imperial;
        Quantity quantity;
        int points;
        double min, max;
        const char* title;
    };
    const Expected expected[] = {
        { 'B', "3", false, Quantity::Pressure, 6, 1013, 1018, "Absolute Pressure (Base 3, mb)" },
        { 'B', "3", false, Quantity::Elevation, 6, 115, 120, "Absolute Elevation (Base 3, m)" },
        { 'R', "3", false, Quantity::Pressure, 1, 1011.5, 1011.5, "Absolute Pressure (Rover 3, mb)" },
        { 'R', "3", false, Quantity::Elevation, 1, 130, 130, "Absolute Elevation (Rover 3, m)" },
        { 'R', "3", true, Quantity::Pressure, 2, 29.8, 29.9, "Absolute Pressure (Rover 3, inHg)" },
        { 'R', "3", true, Quantity::Elevation, 2, 427, 428, "Absolute Elevation (Rover 3, ft)" },
        { 'D', "5", false, Quantity::Pressure, 1, 0.5, 0.5, "Differential Pressure (node 5, mb)" },
        { 'D', "5", false, Quantity::Elevation, 1, -2, -2, "Differential Elevation (node 5, m)" },
    };
    ASSERT_EQ(plot.panels.size(), std::size(expected));
    for (size_t i = 0; i < plot.panels.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        const Panel& p = plot.panels[i];
        EXPECT_EQ(p.letter, expected[i].letter);
        EXPECT_EQ(p.node, QByteArray(expected[i].node));
        EXPECT_EQ(p.imperial, expected[i].imperial);
        EXPECT_EQ(p.quantity, expected[i].quantity);
        EXPECT_EQ(p.title(), QString::fromLatin1(expected[i].title));
        // What is drawn: the columns' readings, their range, and where they fall.
        int drawn = 0;
        double lo = 1e300, hi = -1e300;
        for (const Column& c : p.columns)
            if (c.count) {
                drawn += c.count;
                lo = std::min(lo, c.min);
                hi = std::max(hi, c.max);
            }
        EXPECT_EQ(drawn, expected[i].points);
        EXPECT_EQ(p.points, expected[i].points);
        EXPECT_DOUBLE_EQ(lo, expected[i].min);
        EXPECT_DOUBLE_EQ(hi, expected[i].max);
    }
    // Base readings 10 s apart over 50 s land in columns 0, 20, ... 99.
    const auto& base = plot.panels[0].columns;
    for (int k : { 0, 20, 40, 59, 79, 99 })
        EXPECT_EQ(base[size_t(k)].count, 1) << k;
    EXPECT_DOUBLE_EQ(base[99].last, 1018);

    // Another day on request; further node pairs beyond the limit are counted, not drawn.
    options.date = QLocale::system().toString(kDay.addDays(-1), QLocale::ShortFormat);
    const DayPlot yesterday = ReadLog(folder.file(QStringLiteral("log.txt")), options);
    ASSERT_EQ(yesterday.panels.size(), 2u);
    EXPECT_EQ(yesterday.panels[0].points, 2);
    EXPECT_EQ(yesterday.otherDays, 10);
    options.date.clear();
    options.maxNodes = 1;
    const DayPlot limited = ReadLog(folder.file(QStringLiteral("log.txt")), options);
    EXPECT_EQ(limited.panels.size(), 2u);
    EXPECT_EQ(limited.leftOut, 4);

    // The picture: one row of two panels per pair, each carrying its series' ink.
    const QImage image = Render(plot, QStringLiteral("log.txt"));
    ASSERT_FALSE(image.isNull());
    auto inkIn = [&](int panel, QRgb ink) {
        const int w = image.width() / 2, h = (image.height() - 52) / 4;
        int n = 0;
        for (int y = 44 + (panel / 2) * h; y < 44 + (panel / 2 + 1) * h; ++y)
            for (int x = (panel % 2) * w; x < (panel % 2 + 1) * w; ++x)
                n += (image.pixel(x, y) & 0xffffff) == (ink & 0xffffff);
        return n;
    };
    for (int i = 0; i < 8; ++i)
        EXPECT_GT(inkIn(i, i % 2 ? qRgb(0x1b, 0x7a, 0x3a) : qRgb(0x10, 0x3c, 0x78)), 10) << i;
}

// A day sought from samples of the log has every reading a full read finds: where the
// clock stepped back, at the log's start, for a day the log lacks, after a torn line.
TEST_F(LogPlotDay, ADaySoughtFromSamplesHasWhatAFullReadFinds)
{
    const QDate first = kDay.addDays(-4);
    const auto days = [&](int from, int to, int start = 0, int end = 86400) {  // a line every 10 minutes
        QList<QByteArray> lines;
        for (int d = from; d <= to; ++d)
            for (int s = d == from ? start : 0; s < (d == to ? end : 86400); s += 600)
                lines << line(first.addDays(d), s, "12,3,B,0,1000," + QByteArray::number(d * 1000 + s / 600));
        return lines;
    };
    const auto iso = [&](int d) { return first.addDays(d).toString(Qt::ISODate); };
    // On day 3 at 06:00 the clock is set back two days; on day 1 at 00:30 the zone's
    // clock goes back two hours.
    const QList<QByteArray> stepBack = days(0, 3, 0, 21600) + days(1, 4, 21600);
    const QList<QByteArray> zone = days(0, 1, 0, 1800) + days(0, 4, 79200);
    const QList<QByteArray> plain = days(0, 4);
    // Started at 23:00 with the clock five hours fast, put right ten minutes later.
    const QList<QByteArray> fast = days(1, 1, 14400, 15000) + days(0, 1, 83400, 16200);
    const QByteArray torn = line(first.addDays(5), 0, "12,3,B,0,1000,5").left(30);
    const struct {
        const char* name;
        QList<QByteArray> lines;
        bool torn;
        QString date;
        int points;  // the day's readings; 0: none, an error
    } cases[] = {
        { "the last day", plain, false, {}, 144 },
        { "a middle day", plain, false, iso(2), 144 },
        { "the day at the start", plain, false, iso(0), 144 },
        { "a day before the log", plain, false, iso(-1), 0 },
        { "a day after the log", plain, false, iso(5), 0 },
        { "a day the clock stepped back into", stepBack, false, iso(1), 144 + 108 },
        { "the day the clock left", stepBack, false, iso(3), 36 + 144 },
        { "the last day, after the step", stepBack, false, {}, 144 },
        { "a day the zone's clock went back into", zone, false, iso(0), 144 + 12 },
        { "the day a clock set fast started on", fast, false, iso(0), 5 },
        { "the last day after a torn line", plain, true, {}, 144 },
    };
    const QString log = folder.file(QStringLiteral("log.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes = c.lines.join("\r\n") + "\r\n";
        if (c.torn)
            bytes += torn;
        ASSERT_TRUE(folder.writeFile(QStringLiteral("log.txt"), bytes));
        Options full, sought;
        full.date = sought.date = c.date;
        full.sampleBytes = qint64(1) << 40;  // one sample: the whole log is read
        sought.sampleBytes = 300;            // a sample every seven lines or so
        const DayPlot whole = ReadLog(log, full), part = ReadLog(log, sought);
        EXPECT_EQ(part.error, whole.error);
        EXPECT_EQ(part.error.isEmpty(), c.points > 0) << part.error.toStdString();
        ASSERT_EQ(part.panels.size(), whole.panels.size());
        for (size_t i = 0; i < part.panels.size(); ++i)
            EXPECT_EQ(part.panels[i].points, c.points);
        EXPECT_EQ(std::tie(part.date, part.firstSeconds, part.lastSeconds, part.leftOut),
                  std::tie(whole.date, whole.firstSeconds, whole.lastSeconds, whole.leftOut));
        if (c.points > 0 && !c.torn) {  // the seek read less than the log
            EXPECT_LT(part.lines, whole.lines);
        }
        EXPECT_EQ(part.unreadable, c.torn ? 1 : 0);
        if (c.date.isEmpty())
            continue;
        // The table of the day, row for row.
        const QString out = folder.file(QStringLiteral("day.csv"));
        EXPECT_EQ(WriteTable(log, out, full).rows, c.points);
        const QByteArray table = folder.readFile(QStringLiteral("day.csv"));
        EXPECT_EQ(WriteTable(log, out, sought).rows, c.points);
        EXPECT_EQ(folder.readFile(QStringLiteral("day.csv")), table);
    }
}

// Random logs, every day of each against a reader that reads every line: clocks set back
// or forward by 1 to 30 hours and zone changes at random lines, bad, torn and overlong
// lines, logs of one line to a few MiB. VENTHOLM_RANDOM_LOGS sets how many (200), and
// VENTHOLM_RANDOM_SEED the seed a failure names.
TEST_F(LogPlotDay, EveryDayOfARandomLogHasWhatReadingEveryLineFinds)
{
    const int logs = qEnvironmentVariableIsSet("VENTHOLM_RANDOM_LOGS") ? qEnvironmentVariableIntValue("VENTHOLM_RANDOM_LOGS") : 200;
    const quint32 seed = qEnvironmentVariableIsSet("VENTHOLM_RANDOM_SEED") ? qgetenv("VENTHOLM_RANDOM_SEED").toUInt() : std::random_device()();
    std::mt19937 random(seed);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    const vt::LogForm forms[] = { vt::LogFormOf(QLocale::system()), vt::LogFormOf(QLocale(QStringLiteral("en_US"))),
                                  vt::LogFormOf(QLocale(QStringLiteral("de_DE"))), vt::IsoLogForm() };
    const QString log = folder.file(QStringLiteral("log.txt")), out = folder.file(QStringLiteral("day.csv"));
    for (int n = 0; n < logs; ++n) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", log " + std::to_string(n));
        Options options;
        options.form = forms[pick(0, 3)];
        const int lines = int(std::exp(std::uniform_real_distribution<>(0, std::log(50000.0))(random)));
        const int spacing = pick(1, std::clamp(16 * 86400 / lines, 1, 900));  // at most some 16 days
        QDateTime at(QDate(2026, 1, 1).addDays(pick(0, 360)), QTime(0, 0).addSecs(pick(0, 86399)), QTimeZone::utc());
        QByteArray bytes;
        for (int i = 0; i < lines; ++i) {
            const int sign = pick(0, 1) ? 1 : -1, event = pick(0, lines);
            at = at.addSecs(event == 0 ? sign * pick(3600, 30 * 3600) : event == 1 ? sign * 3600 : pick(0, 2 * spacing));
            const QByteArray letter(1, "BRTDA"[pick(0, 4)]), values = QByteArray::number(pick(0, 1)) + ',' + QByteArray::number(pick(0, 9999) / 10.0);
            QByteArray line = vt::FormatLogLine(*options.form, at, checked("12," + QByteArray::number(pick(1, 3)) + ',' + letter
                                                + (letter == "D" || letter == "A" ? ",1," + values + ",0,120," : ",") + QByteArray::number(pick(-999, 999))));
            switch (pick(0, 60)) {
            case 0: line = "garbage\r\n"; break;
            case 1: line.replace(line.size() - 4, 2, "00"); break;                                     // a bad check value
            case 2: line.insert(line.indexOf(',') + 1, QByteArray(pick(4300, 20000), '7')); break;  // too long to read
            case 3: line.chop(2); break;                                                               // torn, joined to the next
            case 4: line.remove(line.size() - 2, 1); break;                                            // LF alone
            }
            bytes += line;
        }
        ASSERT_TRUE(folder.writeFile(QStringLiteral("log.txt"), bytes));
        // Every line read, one after the other: per date text, its day, span and points per panel.
        using Points = std::map<std::tuple<char, std::string, bool>, int>;
        std::map<QString, std::tuple<QDate, int, int, Points>> days;
        QString lastDay;
        qint64 readable = 0;
        LineReader reader(*options.form);
        for (const QByteArray& raw : bytes.split('\n'))
            if (const auto r = raw.size() > vt::kMaxLogLine ? std::nullopt : reader.read(QByteArrayView(raw).chopped(raw.endsWith('\r')))) {
                auto& [day, first, last, points] = days.try_emplace(lastDay = r->date, r->day, 86400, -1, Points()).first->second;
                std::tie(first, last) = std::pair(std::min(first, r->seconds), std::max(last, r->seconds));
                ++points[{ r->letter, r->node.toStdString(), r->imperial }];
                ++readable;
            }
        options.maxNodes = 100;
        options.sampleBytes = pick(300, 1 << 16);  // a shorter log is read in full
        options.blockBytes = pick(0, 1 << 16);
        EXPECT_EQ(ReadLog(log, options).date.toStdString(), lastDay.toStdString());
        EXPECT_EQ(WriteTable(log, folder.file(QStringLiteral("all.csv")), options).rows, readable);
        const QByteArray all = folder.readFile(QStringLiteral("all.csv"));
        for (const auto& [date, seen] : days) {
            const auto& [day, first, last, points] = seen;
            SCOPED_TRACE(date.toStdString());
            options.date = pick(0, 1) ? date : day.toString(Qt::ISODate);
            const DayPlot plot = ReadLog(log, options);
            Points drawn;
            for (const Panel& p : plot.panels)
                drawn[{ p.letter, p.node.toStdString(), p.imperial }] = p.points;
            EXPECT_EQ(std::tuple(plot.error.toStdString(), plot.date.toStdString(), plot.firstSeconds, plot.lastSeconds, drawn),
                      std::tuple(std::string(), date.toStdString(), first, last, points));
            // The day's table: the whole table's rows of that day.
            const QByteArray iso = day.toString(Qt::ISODate).toLatin1();
            QByteArray rows = all.left(all.indexOf("\r\n") + 2);  // the header
            for (qsizetype at = all.indexOf("\r\n" + iso + 'T'); at >= 0; at = all.indexOf("\r\n" + iso + 'T', at + 2))
                rows += all.mid(at + 2, all.indexOf("\r\n", at + 2) - at);
            options.date = QString::fromLatin1(iso);
            WriteTable(log, out, options);
            EXPECT_EQ(folder.readFile(QStringLiteral("day.csv")).toStdString(), rows.toStdString());
        }
    }
}

// The tool itself: a picture and its counts, or a clear message and a failing exit.
TEST_F(LogPlotDay, ToolDrawsAGoodLogAndRefusesAMissingOrEmptyOne)
{
    writeSmallDay();
    ASSERT_TRUE(folder.writeFile(QStringLiteral("empty.txt"), QByteArray()));
    ASSERT_TRUE(folder.writeFile(QStringLiteral("bad.txt"), "garbage\r\nmore garbage\r\n"));
    struct Case {
        const char* log;
        bool ok;
        const char* says;  // on stdout when ok, else on stderr
    } cases[] = {
        { "log.txt", true, "panel R 3 pressure inHg 2\n" },
        { "log.txt", true, "unreadable 4\n" },
        { "missing.txt", false, "Cannot read" },
        { "empty.txt", false, "is empty" },
        { "bad.txt", false, "no line that can be read" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const QString out = folder.file(QStringLiteral("day.png"));
        QFile::remove(out);
        QProcess tool;
        tool.start(QStringLiteral(LOGPLOT_PATH), { QStringLiteral("--stats"), folder.file(QString::fromLatin1(c.log)), out });
        ASSERT_TRUE(tool.waitForFinished(30000));
        const QByteArray said = printed(c.ok ? tool.readAllStandardOutput() : tool.readAllStandardError());
        EXPECT_EQ(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, c.ok);
        EXPECT_TRUE(said.contains(c.says)) << said.constData();
        EXPECT_EQ(QImage(out).isNull(), !c.ok);
        if (!c.ok) {
            EXPECT_TRUE(said.contains(QFile::encodeName(folder.file(QString::fromLatin1(c.log))))) << said.constData();
        }
    }
}

// The table: every column per record letter and units, quoting, the zone's offset (also
// on the night the clocks go back), and bad or foreign lines counted and skipped.
TEST_F(LogPlotDay, TableHasARowPerReadableLineWithEveryColumn)
{
    if (!kZoneAndLocaleFromEnvironment)
        GTEST_SKIP() << "the zone comes from the system";
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    struct Row {
        QDate date;
        QTime time;
        QByteArray body;
        const char* columns;  // all but the sentence, which ends the row
    };
    const QDate summer(2026, 10, 25);  // 02:00 to 03:00 twice: +02:00, then +01:00
    const Row rows[] = {
        { kDay, QTime(3, 44, 38), "12,3,B,0,1013.25,120.5", "2026-12-09T03:44:38+01:00,12,3,B,metric,1013.25,mb,120.5,m,,," },
        { kDay, QTime(3, 44, 39), "12,3,R,1,29.92,395.3", "2026-12-09T03:44:39+01:00,12,3,R,imperial,29.92,inHg,395.3,ft,,," },
        { kDay, QTime(3, 44, 40), "12,5,T,0,1009,151,7,8", "2026-12-09T03:44:40+01:00,12,5,T,metric,1009,mb,151,m,,," },
        { kDay, QTime(23, 0), "12,5,D,-1,1,0.52,0,120.0,-4.2", "2026-12-09T23:00:00+01:00,12,5,D,imperial,0.52,inHg,-4.2,ft,120.0,,yes" },
        { kDay, QTime(23, 0, 1), "12,5,D,1,0,0.5,0,99,-2", "2026-12-09T23:00:01+01:00,12,5,D,metric,0.5,mb,-2,m,99,,no" },
        { summer, QTime(1, 59, 59), "12,5,A,0,1,0.10,0,x,0.8,12.5", "2026-10-25T01:59:59+02:00,12,5,A,imperial,0.10,inHg,0.8,ft,,12.5," },
        { summer, QTime(2, 30), "12,7,B,0,1000,10", "2026-10-25T02:30:00+02:00,12,7,B,metric,1000,mb,10,m,,," },
        { summer, QTime(3, 0), "12,3,B,0,1000,10", "2026-10-25T03:00:00+01:00,12,3,B,metric,1000,mb,10,m,,," },
    };
    QList<QByteArray> lines { "foreign line, not the station's" };
    QByteArray expected = "time,network,node,record,units,pressure,pressure_unit,elevation,elevation_unit,"
                          "datum,adjustment,inverse,sentence\r\n";
    for (const Row& r : rows) {
        lines << logLine(QLocale::system(), r.date, r.time, checked(r.body));
        expected += QByteArray(r.columns) + ',' + CsvField(checked(r.body)) + "\r\n";
    }
    lines << logLine(QLocale::system(), kDay, QTime(4, 0), "12,3,B,0,1013.25,120.5*00");
    // Another device's sentence of a record's shape and a good check value, under a name
    // where the network id goes: not a node's record.
    lines << logLine(QLocale::system(), kDay, QTime(4, 0, 1), checked("$PXDEV,3,B,0,1013.25,120.5"));
    writeLog(lines);

    const QString out = folder.file(QStringLiteral("day.csv"));
    const Table table = WriteTable(folder.file(QStringLiteral("log.txt")), out);
    EXPECT_TRUE(table.error.isEmpty()) << table.error.toStdString();
    EXPECT_EQ(table.lines, 11);
    EXPECT_EQ(table.unreadable, 3);
    EXPECT_EQ(table.rows, 8);
    EXPECT_EQ(folder.readFile(QStringLiteral("day.csv")), expected);
    EXPECT_EQ(CsvField("12,3,\"B\""), "\"12,3,\"\"B\"\"\"");

    // One day, by its ISO date; and the tool, choosing the table by the file's name.
    Options options;
    options.date = QStringLiteral("2026-10-25");
    EXPECT_EQ(WriteTable(folder.file(QStringLiteral("log.txt")), out, options).rows, 3);
    QFile::remove(out);
    QProcess tool;
    tool.start(QStringLiteral(LOGPLOT_PATH), { folder.file(QStringLiteral("log.txt")), out });
    ASSERT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0);
    EXPECT_EQ(tool.readAllStandardError(), "3 unreadable lines skipped\n");
    EXPECT_EQ(folder.readFile(QStringLiteral("day.csv")), expected);
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
}

// 12/1/26 is the 1st of December in the US and the 12th of January in Australia: such a
// log is read in the form its dates keep in order, or refused with the forms it fits.
TEST_F(LogPlotDay, AFormThatTheDatesAllowIsTakenOtherwiseTheCandidatesAreNamed)
{
    const QLocale us(QLocale::English, QLocale::UnitedStates), au(QLocale::English, QLocale::Australia);
    const auto guess = [&](const QList<QDate>& dates, std::vector<vt::LogForm> preferred = {}, std::vector<vt::LogForm> others = {}) {
        vt::LogFormGuess g(preferred.empty() ? std::vector { vt::LogFormOf(au), vt::LogFormOf(us) } : preferred, others);
        for (const QDate& d : dates)
            g.add(logLine(us, d, QTime(15, 4, 5), checked("12,3,B,0,1000,10")));
        return g.result();
    };
    const auto ambiguous = guess({ QDate(2026, 12, 1), QDate(2026, 12, 2) });
    EXPECT_FALSE(ambiguous.form);
    EXPECT_EQ(ambiguous.candidates.size(), 2);
    const auto ordered = guess({ QDate(2027, 1, 12), QDate(2027, 2, 1) });  // in Australia: 1 Dec, then 2 Jan
    ASSERT_TRUE(ordered.form);
    EXPECT_EQ(ordered.form->names, QStringList { QStringLiteral("en_US") });
    const auto clear = guess({ QDate(2026, 12, 13) });
    ASSERT_TRUE(clear.form);
    EXPECT_EQ(clear.form->names, QStringList { QStringLiteral("en_US") });
    // A common setting's form that reads every line wins over any other setting's; one
    // that reads fewer lines does not.
    for (const auto& [preferred, other, dates] : { std::tuple(us, au, QList { QDate(2026, 12, 1), QDate(2026, 12, 2) }),
                                                   std::tuple(au, us, QList { QDate(2026, 12, 13) }) }) {
        const auto tiered = guess(dates, { vt::LogFormOf(preferred) }, { vt::LogFormOf(other) });
        ASSERT_TRUE(tiered.form);
        EXPECT_EQ(tiered.form->names, QStringList { QStringLiteral("en_US") });
    }

    writeLog({ logLine(us, QDate(2026, 12, 1), QTime(15, 4, 5), checked("12,3,B,0,1000,10")),
               logLine(us, QDate(2026, 12, 2), QTime(9, 4, 5), checked("12,3,B,0,1000,10")) });
    const QString out = folder.file(QStringLiteral("day.csv"));
    for (const bool named : { false, true }) {
        if (!named && !kZoneAndLocaleFromEnvironment)
            continue;  // the tool would not see en_AU
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("en_AU.UTF-8"));
        tool.setProcessEnvironment(env);
        QStringList args { folder.file(QStringLiteral("log.txt")), out };
        if (named)
            args = QStringList { QStringLiteral("--date-format"), QStringLiteral("en_US") } + args;
        tool.start(QStringLiteral(LOGPLOT_PATH), args);
        ASSERT_TRUE(tool.waitForFinished(30000));
        const QByteArray said = tool.readAllStandardError();
        EXPECT_EQ(tool.exitCode(), named ? 0 : 1) << said.constData();
        if (!named) {
            // As this Qt writes the forms: "M/d/yy h:mm:ss AP (en_US)" in 6.4, U+202F and "Ap" in 6.8.
            EXPECT_TRUE(said.contains(vt::LogFormOf(us).describe().toUtf8()) && said.contains(vt::LogFormOf(au).describe().toUtf8()))
                << said.constData();
        } else {
            EXPECT_TRUE(folder.readFile(QStringLiteral("day.csv")).contains("\r\n2026-12-02T09:04:05"));
        }
    }
}

// A laptop moved from one Qt to the next keeps one log in two forms of its setting; a
// log of either is read on the other. Settings none of the common ones write alike are
// read too, the form named or found from the lines.
TEST_F(LogPlotDay, LogsOfOtherSettingsAndBothQtGenerationsGiveEveryLine)
{
    const QByteArray sentence = checked("12,3,B,0,1013.25,120.5");
    const QString log = folder.file(QStringLiteral("log.txt")), out = folder.file(QStringLiteral("day.csv"));
    std::vector<std::pair<const char*, QList<QByteArray>>> logs;
    for (const auto& s : kStamps)
        logs.push_back({ s.locale, { s.qt64 + ',' + sentence, s.qt68 + ',' + sentence } });
    // As this Qt writes them: Korean puts the AM/PM mark first, Bulgarian quotes text,
    // Persian and Arabic write their own digits.
    for (const char* setting : { "ko_KR", "bg_BG", "fa_IR", "ar_EG" }) {
        const QLocale locale { QString::fromLatin1(setting) };
        logs.push_back({ setting, { logLine(locale, QDate(2026, 12, 13), QTime(14, 5, 9), sentence),
                                    logLine(locale, QDate(2026, 12, 14), QTime(2, 5, 9), sentence) } });
    }
    for (const auto& [setting, lines] : logs)
        for (const bool named : { true, false }) {
            SCOPED_TRACE(std::string(setting) + (named ? " named" : " found"));
            writeLog(lines);
            Options options;
            if (named)
                options.form = vt::LogFormNamed(QString::fromLatin1(setting));
            EXPECT_EQ(WriteTable(log, out, options).rows, 2);
            const QByteArray csv = folder.readFile(QStringLiteral("day.csv"));
            EXPECT_TRUE(csv.contains("\r\n2026-12-13T14:05:09") && csv.contains("\r\n2026-12-14T02:05:09")) << csv.constData();
        }
}

// The station needs the simulator's pseudo-terminal, which Windows lacks.
#ifndef _WIN32
// Logs the station itself wrote under other regional settings, read on this machine.
TEST(LogPlotStation, ReadsWhatTheStationLoggedUnderOtherSettings)
{
    constexpr int kPort = 4;
    const QByteArray bodies[] = { "12,3,B,0,1013.25,120.5", "12,3,R,1,29.92,395.3", "12,5,D,-1,0,0.52,0,120.0,-4.2",
                                  "12,5,A,0,0,0.10,0,x,0.8,12.5" };
    for (const char* setting : { "de_DE", "en_US", "ja_JP" }) {
        SCOPED_TRACE(setting);
        e2e::StationRun station;
        e2e::NodeSim sim;
        e2e::Replay replay;
        // The first sentence goes out at once and waits on the line; the others follow
        // once the station has opened its port.
        replay.add(0, "12,9,T,0,1000,10");
        for (size_t i = 0; i < std::size(bodies); ++i)
            replay.add(2.0 + 0.1 * double(i), bodies[i]);
        QString why;
        ASSERT_TRUE(station.install(&why)) << why.toStdString();
        ASSERT_TRUE(station.writeFile(QStringLiteral("settings.txt"), QByteArray::number(kPort) + "\r\n"));
        ASSERT_TRUE(replay.writeTo(station.file(QStringLiteral("replay.txt"))));
        ASSERT_TRUE(sim.start(station.folder(), kPort, { QStringLiteral("--replay"), station.file(QStringLiteral("replay.txt")) }, &why))
            << why.toStdString();
        ASSERT_TRUE(station.start({ QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                                    QStringLiteral("LC_ALL=%1.UTF-8").arg(QLatin1String(setting)) }, &why))
            << why.toStdString();
        ASSERT_TRUE(e2e::WaitUntil(
            [&] { return !station.logLines().isEmpty() && station.logLines().back().contains(bodies[3]); }, 30000));
        station.stop();
        const QList<QByteArray> logged = station.logLines();
        // Written in that setting's form, not this machine's.
        const QLocale locale { QString::fromLatin1(setting) };
        EXPECT_TRUE(logged.front().startsWith(locale.toString(QDate::currentDate(), QLocale::ShortFormat).toUtf8())
                    || logged.front().startsWith(locale.toString(QDate::currentDate().addDays(-1), QLocale::ShortFormat).toUtf8()))
            << logged.front().constData();

        const QString out = station.file(QStringLiteral("log.csv"));
        QProcess tool;
        tool.start(QStringLiteral(LOGPLOT_PATH), { station.file(QStringLiteral("log.txt")), out });
        ASSERT_TRUE(tool.waitForFinished(30000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
        QFile csv(out);
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csv.readAll().split('\n');
        ASSERT_EQ(rows.size(), logged.size() + 2);  // the header, and nothing after the last line end
        for (qsizetype i = 0; i < logged.size(); ++i) {
            const QByteArray sentence = e2e::LoggedSentence(logged[i], vt::LogFormOf(locale));
            EXPECT_TRUE(rows[i + 1].endsWith(CsvField(sentence) + '\r')) << rows[i + 1].constData();
            const QDate day = QDate::fromString(QString::fromLatin1(rows[i + 1].left(10)), Qt::ISODate);
            EXPECT_TRUE(day == QDate::currentDate() || day == QDate::currentDate().addDays(-1)) << rows[i + 1].constData();
        }
    }
}
#endif
