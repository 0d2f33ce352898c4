// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogPlot.h"

#include "sentence/Checksum.h"
#include "text/NumberText.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vt::logplot {

namespace {

// A log that names more days or node pairs than this is not a station's; beyond it the
// first pass stops collecting and only counts.
constexpr size_t kMaxDays = 100000;
constexpr size_t kMaxKeys = 4096;

// Lines are read in blocks of this size, so a line costs no call of its own.
constexpr qint64 kBlock = qint64(1) << 20;
// The form is guessed from this much of the log's start and of its end, and from the
// lines at each sample point; a log no longer than both is guessed from every line.
constexpr qint64 kGuessBytes = qint64(256) << 10;
// A sample point reads enough for the line start after it and a few whole lines.
constexpr qint64 kSampleWindow = 4 * kMaxLogLine;
constexpr qsizetype kSampleLines = 8;
constexpr qint64 kMaxSamples = 4096;

QString cannotRead(const QString& path, const QFile& file)
{
    return QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
}

std::optional<double> number(QByteArrayView field)
{
    double value = 0;
    if (IsPlainDecimal(field) && std::from_chars(field.data(), field.data() + field.size(), value).ec == std::errc())
        return value;
    return NumericValue(QString::fromLatin1(field));
}

// Letters in the order their panels are drawn: base, rover, network, differential.
int letterRank(char letter)
{
    return int(kRecordLetters.find(letter));
}

struct Key {
    char letter;
    QByteArray node;
    bool imperial;
    bool operator<(const Key& o) const
    {
        if (letter != o.letter)
            return letterRank(letter) < letterRank(o.letter);
        // Node ids are numbers in practice: shorter first keeps 9 before 10.
        if (node.size() != o.node.size())
            return node.size() < o.node.size();
        if (node != o.node)
            return node < o.node;
        return imperial < o.imperial;
    }
};

struct Day {
    QDate day;
    int first = 86400, last = -1;
    std::set<Key> keys;
    qint64 lines = 0;
};

// Bytes of the log from one line start up to another, or to the end.
struct Range {
    qint64 from = 0, to = 0;
};

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    return line;
}

// Hands on each line of a range without its line end, and the offset it starts at, at
// most kMaxLogLine bytes of it held; a longer line is not the station's and is handed on
// as too long. A last line without a line end is a line too.
template <typename Fn>
bool forEachLine(QFile& file, Range range, Fn&& fn, qint64 block = kBlock)
{
    if (range.from >= range.to)
        return true;
    if (!file.seek(range.from))
        return false;
    // A block takes a whole line of the longest kept after the part of one held.
    block = std::max(block, 2 * kMaxLogLine + 2);
    std::vector<char> buffer(static_cast<size_t>(block));
    qint64 pos = range.from;
    qsizetype held = 0;
    bool skipping = false;  // in the rest of a line already handed on as too long
    for (;;) {
        const qint64 n = file.read(buffer.data() + held, std::min(block - held, range.to - pos));
        if (n < 0)
            return false;
        pos += n;
        held += qsizetype(n);
        const char* at = buffer.data();
        const char* const end = at + held;
        const qint64 base = pos - held;  // the offset of the buffer's first byte
        const auto hand = [&](qsizetype size) {
            const qint64 offset = base + (at - buffer.data());
            if (size > kMaxLogLine)
                fn(QByteArrayView(), true, offset);
            else
                fn(withoutLineEnd(QByteArrayView(at, size)), false, offset);
        };
        while (const auto* nl = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)))) {
            if (!std::exchange(skipping, false))
                hand(nl + 1 - at);
            at = nl + 1;
        }
        held = qsizetype(end - at);
        if (n == 0 || pos >= range.to) {
            if (held > 0 && !skipping)
                hand(held);
            return true;
        }
        if (held > kMaxLogLine) {
            if (!std::exchange(skipping, true))
                hand(held);
            held = 0;
        }
        std::memmove(buffer.data(), at, size_t(held));
    }
}

template <typename Fn>
bool forEachLine(QFile& file, const std::vector<Range>& ranges, Fn&& fn, qint64 block = kBlock)
{
    return std::all_of(ranges.begin(), ranges.end(), [&](Range r) { return forEachLine(file, r, fn, block); });
}

// The log at a byte offset: the first line start at or after it, and the whole lines
// from there that a window holds (a few), too long ones left out.
struct Sample {
    qint64 start = -1;  // -1: no line starts within the window
    QList<QByteArray> lines;
};

Sample sampleAt(QFile& file, qint64 at, qint64 size)
{
    Sample s;
    if (at >= size) {
        s.start = size;
        return s;
    }
    const qint64 from = std::max<qint64>(at - 1, 0);
    if (!file.seek(from))
        return s;
    const QByteArray window = file.read(std::min(kSampleWindow, size - from));
    qsizetype i = at > 0 ? window.indexOf('\n') + 1 : 0;
    if (at > 0 && i == 0)
        return s;
    s.start = from + i;
    const bool toEnd = from + window.size() >= size;
    while (s.lines.size() < kSampleLines && i < window.size()) {
        const qsizetype nl = window.indexOf('\n', i);
        if (nl < 0 && !toEnd)
            break;
        const qsizetype next = nl < 0 ? window.size() : nl + 1;
        if (next - i <= kMaxLogLine)
            s.lines.append(withoutLineEnd(QByteArrayView(window).sliced(i, next - i)).toByteArray());
        i = next;
    }
    return s;
}

// What is known of a log before it is read through: its first and last lines, and
// samples at evenly spaced points, the first at its start.
struct LogSamples {
    bool ok = false;  // every sample point found a line start
    qint64 size = 0;
    qint64 headEnd = 0;
    std::vector<Sample> points;
    QList<QByteArray> head;  // the lines before the first kGuessBytes, or before the tail
    qint64 tailStart = 0;
    QList<QByteArray> tail;  // the lines of the last kGuessBytes
    QString lastDay;  // the date text of the last readable line of the tail
};

bool collectLines(QFile& file, Range range, QList<QByteArray>& lines)
{
    return forEachLine(file, range, [&](QByteArrayView line, bool tooLong, qint64) {
        if (!tooLong)
            lines.append(line.toByteArray());
    });
}

LogSamples sampleLog(QFile& file, qint64 spacing)
{
    LogSamples s;
    s.size = file.size();
    const qint64 step = std::max({ spacing, s.size / kMaxSamples + 1, qint64(1) });
    for (qint64 at = 0; at < s.size; at += step) {
        s.points.push_back(sampleAt(file, at, s.size));
        if (s.points.back().start < 0)
            return s;
    }
    const qint64 headEnd = sampleAt(file, kGuessBytes, s.size).start;
    s.tailStart = sampleAt(file, std::max<qint64>(s.size - kGuessBytes, 0), s.size).start;
    if (headEnd < 0 || s.tailStart < 0)
        return s;
    s.headEnd = std::min(headEnd, s.tailStart);
    s.ok = collectLines(file, Range { 0, s.headEnd }, s.head)
        && collectLines(file, Range { s.tailStart, s.size }, s.tail);
    return s;
}

// The form from the samples when they name one alone; otherwise from every line.
FormChoice formOf(const QString& path, const LogSamples& s, const std::optional<LogForm>& named)
{
    if (!named && s.ok) {
        LogFormGuess guess;
        for (const QByteArray& line : s.head)
            guess.add(line);
        for (const Sample& p : s.points)
            if (p.start >= s.headEnd && p.start + kSampleWindow < s.tailStart)
                for (const QByteArray& line : p.lines)
                    guess.add(line);
        for (const QByteArray& line : s.tail)
            guess.add(line);
        const LogFormGuess::Result result = guess.result();
        if (result.form && result.candidates.isEmpty())
            return FormChoice { result.form, {} };
    }
    return ChooseForm(path, named);
}

// The log's last day: the date text of the last readable line of its tail.
void findLastDay(LogSamples& s, const LogForm& form)
{
    LineReader reader(form);
    for (auto line = s.tail.crbegin(); line != s.tail.crend() && s.lastDay.isEmpty(); ++line)
        if (const auto r = reader.read(*line))
            s.lastDay = r->date;
}

// The form of a log and what of it to read in full: every line, or a day's lines.
struct ReadPlan {
    QString error;
    std::optional<LogForm> form;
    QString day;  // as a reading's day is asked for (see IsDay); empty: none
    bool whole = false;  // every line is read in full, not only the day's
    qint64 size = 0;
    qint64 block = kBlock;
};

// Which lines of a log to read in full: every line, or those a day asked for may be
// found in, told from a line's date text alone by a look at its first bytes. A line that
// starts with the last date text read and the space after it has that date text; most
// lines do, as the lines of a day share theirs. Any other line is cut into its stamp and
// sentence, and a line that has no date and time of the form is of no day. A last line
// without a line end is read in full too, so that a line torn by a power cut is counted.
class DayFilter {
public:
    explicit DayFilter(const ReadPlan& plan)
        : m_reader(*plan.form)
        , m_day(plan.whole ? QString() : plan.day)
        , m_size(plan.size)
    {
    }
    bool reads(QByteArrayView line, bool tooLong, qint64 at)
    {
        return m_day.isEmpty() || (!tooLong && (at + line.size() == m_size || mayBeDay(line)));
    }

private:
    bool mayBeDay(QByteArrayView line)
    {
        if (!m_lastDate.isEmpty() && line.startsWith(m_lastDate))
            return m_lastIsDay;
        const auto parts = m_reader.read(line);
        if (!parts)
            return false;
        m_lastDate = parts->dateText.toByteArray() + ' ';
        // As IsDay tells a reading's day.
        m_lastIsDay = QString::fromUtf8(parts->dateText) == m_day
            || (m_day.size() == 10 && parts->date.toString(Qt::ISODate) == m_day);
        return m_lastIsDay;
    }

    LogLineReader m_reader;
    QString m_day;  // empty: every line is read
    qint64 m_size;
    QByteArray m_lastDate;  // the date text last read and a space
    bool m_lastIsDay = false;
};

ReadPlan planRead(QFile& file, const QString& path, const Options& options, bool oneDay)
{
    ReadPlan plan;
    plan.block = options.blockBytes;
    // Samples serve to guess the form and to find the last day.
    LogSamples samples;
    if (!options.form || (oneDay && options.date.isEmpty()))
        samples = sampleLog(file, options.sampleBytes);
    else
        samples.size = file.size();
    plan.size = samples.size;
    const FormChoice form = formOf(path, samples, options.form);
    plan.form = form.form;
    plan.error = form.error;
    if (!plan.form)
        return plan;
    if (oneDay && options.date.isEmpty() && samples.ok)
        findLastDay(samples, *plan.form);
    plan.day = oneDay ? (options.date.isEmpty() ? samples.lastDay : options.date) : QString();
    // A log no longer than the samples' spacing is read in full: it costs little, and
    // its counts are then of every line.
    plan.whole = plan.day.isEmpty() || plan.size <= options.sampleBytes;
    return plan;
}

} // namespace

void AddToColumn(Column& col, double v, int seconds)
{
    if (col.count == 0) {
        col.min = col.max = col.first = v;
        col.firstSeconds = seconds;
    }
    col.min = std::min(col.min, v);
    col.max = std::max(col.max, v);
    col.last = v;
    col.lastSeconds = seconds;
    ++col.count;
}

LineReader::LineReader(const LogForm& form, bool values)
    : m_reader(form)
    , m_values(values)
{
}

std::optional<Reading> LineReader::read(QByteArrayView line)
{
    const auto parts = m_reader.read(line);
    if (!parts)
        return std::nullopt;
    if (parts->dateText != QByteArrayView(m_lastDateBytes)) {
        m_lastDateBytes = parts->dateText.toByteArray();
        m_lastDate = QString::fromUtf8(parts->dateText);
    }
    auto r = readSentence(parts->sentence, parts->date, parts->time.msecsSinceStartOfDay() / 1000);
    if (r)
        r->date = m_lastDate;
    return r;
}

std::optional<Reading> LineReader::readSentence(QByteArrayView sentence, QDate day, int seconds)
{
    if (!VerifyChecksum(sentence))
        return std::nullopt;
    Reading r;
    r.sentence = sentence;
    r.day = day;
    r.seconds = seconds;
    const QByteArrayView body = r.sentence.first(r.sentence.indexOf('*'));
    qsizetype start = 0;
    size_t count = 0;
    while (count < r.fields.size()) {
        const qsizetype comma = body.indexOf(',', start);
        r.fields[count++] = body.sliced(start, (comma < 0 ? body.size() : comma) - start);
        if (comma < 0)
            break;
        start = comma + 1;
    }
    // What a node sends, not another device's sentence that came through the same check.
    if (!IsNodeRecord(std::span(r.fields.data(), count)))
        return std::nullopt;
    r.layout = RecordLayoutOf(r.fields[2][0]);
    r.letter = r.layout->letter;
    // A log has few nodes, and its lines mostly repeat the last one: shared, not copied.
    if (r.fields[1] != QByteArrayView(m_lastNode) || m_lastNode.isNull())
        m_lastNode = r.fields[1].toByteArray();
    r.node = m_lastNode;
    r.imperial = r.fields[size_t(r.layout->units)] == "1";
    if (!m_values)
        return r;
    const QByteArrayView pressure = r.fields[size_t(r.layout->pressure)], elevation = r.fields[size_t(r.layout->elevation)];
    const auto p = number(pressure);
    const auto e = number(elevation);
    if (!p || !e)
        return std::nullopt;
    r.pressure = *p;
    r.elevation = *e;
    return r;
}

bool IsDay(const Reading& r, const QString& day)
{
    return r.date == day || (day.size() == 10 && r.day.toString(Qt::ISODate) == day);
}

FormChoice ChooseForm(const QString& path, const std::optional<LogForm>& named)
{
    FormChoice choice;
    if (named) {
        choice.form = named;
        return choice;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        choice.error = cannotRead(path, file);
        return choice;
    }
    LogFormGuess guess;
    qint64 lines = 0;
    const bool ok = forEachLine(file, Range { 0, std::numeric_limits<qint64>::max() }, [&](QByteArrayView line, bool tooLong, qint64) {
        ++lines;
        if (!tooLong)
            guess.add(line);
    });
    if (!ok) {
        choice.error = cannotRead(path, file);
        return choice;
    }
    if (lines == 0) {
        choice.error = QStringLiteral("%1 is empty: the station has logged no sentence there.").arg(path);
        return choice;
    }
    const LogFormGuess::Result result = guess.result();
    if (!result.candidates.isEmpty()) {
        choice.error = QStringLiteral("%1's dates fit more than one form: %2. Name one with --date-format.")
                           .arg(path, result.candidates.join(QStringLiteral("; ")));
    } else if (!result.form) {
        choice.error = QStringLiteral("%1 holds no line that can be read (%2 lines, none with a good check value "
                                      "after a date and time of a known form)")
                           .arg(path).arg(lines);
    }
    choice.form = result.form;
    return choice;
}

QString Panel::unit() const
{
    return UnitName(quantity, imperial);
}

QString Panel::title() const
{
    // The node id is the node's text: shown as plain text, and cut short.
    QString id = QString::fromLatin1(node);
    if (id.size() > 12)
        id = id.left(11) + QChar(0x2026);
    return RecordTitle(letter, quantity, id, unit());
}

namespace {

// The first pass, over every line: which days, spans and panels the lines read in full
// hold, and the stretches of the log they lie in.
struct Survey {
    std::map<QString, Day> days;
    QString lastDay;
    std::vector<Range> stretches;
};

bool survey(QFile& file, const ReadPlan& plan, DayPlot& plot, Survey& s)
{
    LineReader reader(*plan.form);
    DayFilter filter(plan);
    bool inStretch = false;
    const bool ok = forEachLine(file, Range { 0, plan.size }, [&](QByteArrayView line, bool tooLong, qint64 at) {
        if (!filter.reads(line, tooLong, at)) {
            if (std::exchange(inStretch, false))
                s.stretches.back().to = at;
            return;
        }
        // Stretches a block apart or less are read as one: a log whose days are mixed
        // line by line has as many stretches as blocks, not as lines.
        if (!inStretch && (s.stretches.empty() || at - s.stretches.back().to > plan.block))
            s.stretches.push_back(Range { at, plan.size });
        s.stretches.back().to = plan.size;
        inStretch = true;
        ++plot.lines;
        const auto r = tooLong ? std::nullopt : reader.read(line);
        if (!r) {
            ++plot.unreadable;
            return;
        }
        auto it = s.days.find(r->date);
        if (it == s.days.end()) {
            if (s.days.size() >= kMaxDays)
                return;
            it = s.days.emplace(r->date, Day { .day = r->day, .first = 86400, .last = -1, .keys = {}, .lines = 0 }).first;
        }
        Day& d = it->second;
        ++d.lines;
        d.first = std::min(d.first, r->seconds);
        d.last = std::max(d.last, r->seconds);
        if (d.keys.size() < kMaxKeys)
            d.keys.insert(Key { r->letter, r->node, r->imperial });
        s.lastDay = r->date;
    }, plan.block);
    return ok;
}

// The day asked for: its date text, or the first whose ISO date it is.
std::map<QString, Day>::const_iterator dayAsked(const std::map<QString, Day>& days, const QString& asked, bool named)
{
    auto day = days.find(asked);
    if (day == days.end() && named)
        day = std::find_if(days.begin(), days.end(), [&](const auto& d) { return d.second.day.toString(Qt::ISODate) == asked; });
    return day;
}

// Two panels per key, pressure then elevation, for as many keys as are drawn.
std::map<Key, size_t> makePanels(DayPlot& plot, const std::set<Key>& keys, const Options& options)
{
    std::map<Key, size_t> index;  // key to its pressure panel; elevation follows it
    for (const Key& k : keys) {
        if (index.size() >= size_t(std::max(options.maxNodes, 1)))
            break;
        index.emplace(k, plot.panels.size());
        for (Quantity q : { Quantity::Pressure, Quantity::Elevation }) {
            Panel p;
            p.letter = k.letter;
            p.node = k.node;
            p.imperial = k.imperial;
            p.quantity = q;
            p.columns.resize(size_t(std::max(options.columns, 1)));
            plot.panels.push_back(std::move(p));
        }
    }
    return index;
}

void addReading(Panel& p, size_t c, double v, int seconds)
{
    AddToColumn(p.columns[c], v, seconds);
    if (p.points == 0)
        p.min = p.max = v;
    p.min = std::min(p.min, v);
    p.max = std::max(p.max, v);
    ++p.points;
}

// The second pass: the day's readings into their panels' pixel columns. Only the
// stretches the first pass read in full are read, so a log that grows meanwhile stays
// consistent.
void binDay(QFile& file, const ReadPlan& plan, const Survey& s, DayPlot& plot, const std::map<Key, size_t>& index,
            const Options& options)
{
    const int span = std::max(plot.lastSeconds - plot.firstSeconds, 1);
    const int columns = std::max(options.columns, 1);
    LineReader reader(*plan.form);
    forEachLine(file, s.stretches, [&](QByteArrayView line, bool tooLong, qint64) {
        const auto r = tooLong ? std::nullopt : reader.read(line);
        if (!r || r->date != plot.date)
            return;
        const auto it = index.find(Key { r->letter, r->node, r->imperial });
        if (it == index.end()) {
            ++plot.leftOut;
            return;
        }
        const size_t c = plot.lastSeconds == plot.firstSeconds
            ? size_t(columns / 2)
            : size_t((qint64(r->seconds - plot.firstSeconds) * (columns - 1) + span / 2) / span);
        addReading(plot.panels[it->second], c, r->pressure, r->seconds);
        addReading(plot.panels[it->second + 1], c, r->elevation, r->seconds);
    }, plan.block);
}

} // namespace

DayPlot ReadLog(const QString& path, const Options& options)
{
    DayPlot plot;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        plot.error = cannotRead(path, file);
        return plot;
    }
    const ReadPlan plan = planRead(file, path, options, true);
    Survey s;
    if (!plan.form)
        plot.error = plan.error;
    else if (!survey(file, plan, plot, s))
        plot.error = cannotRead(path, file);
    else if (plan.size == 0)
        plot.error = QStringLiteral("%1 is empty: the station has logged no sentence there.").arg(path);
    else if (s.days.empty() && plan.whole)
        plot.error = QStringLiteral("%1 holds no line that can be read (%2 lines, all in another form)").arg(path).arg(plot.lines);
    if (!plot.error.isEmpty())
        return plot;
    const auto day = dayAsked(s.days, options.date.isEmpty() ? s.lastDay : options.date, !options.date.isEmpty());
    plot.date = day == s.days.end() ? options.date : day->first;
    if (day == s.days.end()) {
        plot.error = QStringLiteral("%1 holds no readable line of %2").arg(path, plot.date);
        return plot;
    }
    for (const auto& [date, d] : s.days)
        if (date != plot.date)
            plot.otherDays += d.lines;
    plot.firstSeconds = day->second.first;
    plot.lastSeconds = day->second.last;
    binDay(file, plan, s, plot, makePanels(plot, day->second.keys, options), options);
    return plot;
}

namespace {

int utcOffsetAt(qint64 utcSeconds)
{
    return QDateTime::fromSecsSinceEpoch(utcSeconds).offsetFromUtc();
}

// "+01:00", "-03:30", "+00:00".
QByteArray offsetText(int seconds)
{
    const int minutes = std::abs(seconds) / 60;
    return QByteArray(seconds < 0 ? "-" : "+") + QByteArray::number(minutes / 60).rightJustified(2, '0') + ':'
        + QByteArray::number(minutes % 60).rightJustified(2, '0');
}

// The offset from UTC at a local date and time. Offsets are taken half a day either
// side, so a change of the clocks within the day is seen; each that maps the local
// time back onto itself is in force then, and the earlier instant wins.
int offsetOfLocal(QDate date, QTime time)
{
    const qint64 asUtc = UtcSeconds(date, time);
    const int before = utcOffsetAt(asUtc - 43200);
    const int after = utcOffsetAt(asUtc + 43200);
    std::optional<qint64> first;
    int offset = before;  // in a gap the clocks skipped: the offset before it
    for (const int o : { before, after }) {
        const qint64 instant = asUtc - o;
        if (utcOffsetAt(instant) == o && (!first || instant < *first)) {
            first = instant;
            offset = o;
        }
    }
    return offset;
}

// Rows are built in a std::string: appending to it costs no call into Qt.
using Row = std::string;

void appendTwoDigits(Row& out, int n)
{
    const char digits[2] = { char('0' + n / 10), char('0' + n % 10) };
    out.append(digits, 2);
}

Row& operator<<(Row& out, QByteArrayView text)
{
    return out.append(text.data(), size_t(text.size()));
}

// One CSV field appended as CsvField gives it.
void appendField(Row& out, QByteArrayView text)
{
    if (!std::any_of(text.begin(), text.end(), [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; })) {
        out << text;
        return;
    }
    out += '"';
    for (const char* at = text.data(); at != text.end();) {
        const auto* quote = static_cast<const char*>(std::memchr(at, '"', size_t(text.end() - at)));
        const char* const next = quote ? quote + 1 : text.end();
        out.append(at, size_t(next - at));
        if (quote)
            out += '"';
        at = next;
    }
    out += '"';
}

// Bytes of the log as text, one to one as the station reads them, in UTF-8.
void appendText(Row& out, QByteArrayView bytes)
{
    // Most fields are plain ASCII without a comma or quote: one look, one copy.
    if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) >= 0x80 || c == ',' || c == '"' || c == '\r' || c == '\n'; }))
        out << bytes;
    else if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return quint8(c) < 0x80; }))
        appendField(out, bytes);
    else
        appendField(out, QString::fromLatin1(bytes).toUtf8());
}

} // namespace

TableRows::TableRows()
{
        for (const bool imperial : { false, true })
            for (const Quantity q : { Quantity::Pressure, Quantity::Elevation })
            m_units[size_t(imperial) * 2 + (q == Quantity::Elevation)] = UnitName(q, imperial).toLatin1();
}

void TableRows::appendTime(std::string& out, QDate day, int seconds)
{
    if (day != m_day) {
        m_day = day;
        m_dayText = day.toString(Qt::ISODate).toLatin1() + 'T';
        const int start = offsetOfLocal(day, QTime(0, 0));
        m_dayOffset.clear();
        if (start == offsetOfLocal(day, QTime(23, 59, 59)) && start == utcOffsetAt(UtcSeconds(day, QTime(12, 0)) - start))
            m_dayOffset = offsetText(start);
    }
    out << m_dayText;
    appendTwoDigits(out, seconds / 3600);
    out += ':';
    appendTwoDigits(out, seconds / 60 % 60);
    out += ':';
    appendTwoDigits(out, seconds % 60);
    out << (m_dayOffset.isEmpty() ? offsetText(offsetOfLocal(day, QTime::fromMSecsSinceStartOfDay(seconds * 1000)))
                                  : m_dayOffset);
}

void TableRows::append(std::string& out, const Reading& r)
{
    appendTime(out, r.day, r.seconds);
    const RecordLayout& l = *r.layout;
    const auto field = [&](int i) { return i < 0 ? QByteArrayView() : r.fields[size_t(i)]; };
    for (const QByteArrayView f : { field(0), field(1), field(2) }) {
        out += ',';
        appendText(out, f);
    }
    out += r.imperial ? ",imperial," : ",metric,";
    appendText(out, field(l.pressure));
    out += ',';
    out << m_units[size_t(r.imperial) * 2];
    out += ',';
    appendText(out, field(l.elevation));
    out += ',';
    out << m_units[size_t(r.imperial) * 2 + 1];
    out += ',';
    appendText(out, field(l.datum));
    out += ',';
    appendText(out, field(l.adjustment));
    out += ',';
    if (l.inverse >= 0)
        out += PrefixValue(QString::fromLatin1(field(l.inverse))) < 0 ? "yes" : "no";
    out += ',';
    appendText(out, r.sentence);
    out += "\r\n";
}

const char TableRows::kHeader[] = "time,network,node,record,units,pressure,pressure_unit,elevation,elevation_unit,"
                                  "datum,adjustment,inverse,sentence\r\n";

QByteArray IsoLocalTime(QDate date, QTime time)
{
    return date.toString(Qt::ISODate).toLatin1() + 'T' + time.toString(QStringLiteral("HH:mm:ss")).toLatin1()
        + offsetText(offsetOfLocal(date, time));
}

QByteArray CsvField(QByteArrayView text)
{
    Row field;
    appendField(field, text);
    return QByteArray(field.data(), qsizetype(field.size()));
}

Table WriteTable(const QString& path, const QString& out, const Options& options)
{
    Table table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        table.error = cannotRead(path, file);
        return table;
    }
    const ReadPlan plan = planRead(file, path, options, !options.date.isEmpty());
    QFile csv(out);
    if (!plan.form) {
        table.error = plan.error;
        return table;
    }
    if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        table.error = QStringLiteral("Cannot write %1: %2").arg(out, csv.errorString());
        return table;
    }
    Row buffer = TableRows::kHeader;
    buffer.reserve(size_t(1) << 17);
    bool written = true;
    const auto flush = [&] {
        written = written && csv.write(buffer.data(), qint64(buffer.size())) == qint64(buffer.size());
        buffer.clear();
    };
    TableRows rows;
    LineReader reader(*plan.form, false);  // the table copies the readings' text
    DayFilter filter(plan);
    const bool ok = forEachLine(file, Range { 0, plan.size }, [&](QByteArrayView line, bool tooLong, qint64 at) {
        if (!filter.reads(line, tooLong, at))
            return;
        ++table.lines;
        const auto r = tooLong ? std::nullopt : reader.read(line);
        if (!r)
            ++table.unreadable;
        if (!r || (!options.date.isEmpty() && !IsDay(*r, options.date)))
            return;
        rows.append(buffer, *r);
        ++table.rows;
        if (buffer.size() >= size_t(1) << 16)
            flush();
    }, plan.block);
    flush();
    csv.close();
    if (!ok)
        table.error = cannotRead(path, file);
    else if (!written || csv.error() != QFileDevice::NoError)
        table.error = QStringLiteral("Cannot write %1: %2").arg(out, csv.errorString());
    else if (table.rows == 0)
        table.error = options.date.isEmpty() ? QStringLiteral("%1 holds no line that can be read").arg(path)
                                             : QStringLiteral("%1 holds no readable line of %2").arg(path, options.date);
    return table;
}

} // namespace vt::logplot
