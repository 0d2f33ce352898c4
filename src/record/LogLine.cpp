// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/LogLine.h"

#include "sentence/Checksum.h"
#include "text/Trim.h"

#include <algorithm>

namespace vt {

namespace {

// Where a letter first stands in a date or time form outside its quoted text, or -1.
qsizetype fieldAt(const QString& format, QChar letter)
{
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == u'\'')
            quoted = !quoted;
        else if (!quoted && format.at(i) == letter)
            return i;
    }
    return -1;
}

// A setting's name as LogFormNamed takes it back: "sr_RS", or with its script where the
// name alone gives another ("ff_Adlm_BF").
QString settingName(const QLocale& locale)
{
    const QString name = locale.name();
    if (QLocale(name).script() == locale.script())
        return name;
    return QStringLiteral("%1_%2_%3").arg(QLocale::languageToCode(locale.language()), QLocale::scriptToCode(locale.script()),
                                          QLocale::territoryToCode(locale.territory()));
}

} // namespace

QString LogTimeFormat(const QLocale& locale)
{
    // The short time form of many locales drops the seconds; the log keeps them, also
    // where the minutes are written without a leading zero ("H:m").
    QString format = locale.timeFormat(QLocale::ShortFormat);
    if (fieldAt(format, u's') < 0) {
        const qsizetype at = fieldAt(format, u'm');
        if (at >= 0)
            format.insert(at + (format.mid(at, 2) == QLatin1String("mm") ? 2 : 1), QLatin1String(":ss"));
    }
    return format;
}

QByteArray FormatLogLine(const LogForm& form, const QDateTime& moment, QByteArrayView sentence)
{
    QByteArray line = form.locale.toString(moment.date(), form.dateFormat).toUtf8();
    line += ' ';
    line += form.locale.toString(moment.time(), form.timeFormat).toUtf8();
    line += ',';
    line += StripControlChars(TrimSpaces(sentence));
    line += "\r\n";
    return line;
}

QByteArrayView LogLineStamp(const LogForm& form, QByteArrayView line)
{
    const qsizetype end = LogLineReader(form).stampEnd(line);
    return line.first(end >= 0 ? end : std::max<qsizetype>(0, line.indexOf(',')));
}

qint64 UtcSeconds(QDate date, QTime time)
{
    constexpr qint64 kJulianDay1970 = 2440588;
    return (date.toJulianDay() - kJulianDay1970) * 86400 + time.msecsSinceStartOfDay() / 1000;
}

QString LogForm::name() const
{
    // Hundreds of settings share some forms; a message names a few.
    constexpr qsizetype kNamed = 3;
    if (names.size() <= kNamed + 1)
        return names.join(QStringLiteral(", "));
    return QStringLiteral("%1 and %2 more").arg(names.first(kNamed).join(QStringLiteral(", "))).arg(names.size() - kNamed);
}

QString LogForm::describe() const
{
    return QStringLiteral("%1 %2 (%3)").arg(dateFormat, timeFormat, name());
}

bool LogForm::sameAs(const LogForm& other) const
{
    if (dateFormat != other.dateFormat || timeFormat != other.timeFormat || locale.zeroDigit() != other.locale.zeroDigit())
        return false;
    // Month names and AM/PM texts only matter where the form writes them.
    if (dateFormat.contains(QLatin1String("MMM"))) {
        const auto length = dateFormat.contains(QLatin1String("MMMM")) ? QLocale::LongFormat : QLocale::ShortFormat;
        for (int month = 1; month <= 12; ++month)
            if (locale.monthName(month, length) != other.locale.monthName(month, length))
                return false;
    }
    const bool ampm = timeFormat.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    return !ampm || (locale.amText() == other.locale.amText() && locale.pmText() == other.locale.pmText());
}

namespace {

// Adds a form to a list, or its setting's name to the form in the list that is the same.
void addMerged(std::vector<LogForm>& forms, LogForm form)
{
    auto same = std::find_if(forms.begin(), forms.end(), [&](const LogForm& f) { return f.sameAs(form); });
    if (same == forms.end())
        forms.push_back(std::move(form));
    else if (!same->names.contains(form.names.front()))
        same->names += form.names;
}

} // namespace

LogForm LogFormOf(const QLocale& locale)
{
    return { { settingName(locale) }, locale, locale.dateFormat(QLocale::ShortFormat), LogTimeFormat(locale) };
}

LogForm IsoLogForm()
{
    return { { QStringLiteral("ISO") }, QLocale::c(), QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss") };
}

std::vector<LogForm> KnownLogForms()
{
    static const char* const kCommon[] = { "C", "en_GB", "en_US", "de_DE", "fr_FR", "es_ES", "it_IT",
                                           "nl_NL", "pt_PT", "pt_BR", "sv_SE", "pl_PL", "ja_JP" };
    std::vector<LogForm> all { LogFormOf(QLocale::system()) };
    for (const char* name : kCommon)
        all.push_back(LogFormOf(QLocale(QString::fromLatin1(name))));
    all.push_back(IsoLogForm());
    std::vector<LogForm> forms;
    for (LogForm& f : all)
        addMerged(forms, std::move(f));
    return forms;
}

std::vector<LogForm> OtherLogForms(const std::vector<LogForm>& known)
{
    std::vector<LogForm> forms;
    for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory)) {
        LogForm form = LogFormOf(locale);
        if (std::none_of(known.begin(), known.end(), [&](const LogForm& k) { return k.sameAs(form); }))
            addMerged(forms, std::move(form));
    }
    return forms;
}

std::optional<LogForm> LogFormNamed(const QString& name)
{
    if (name.compare(QLatin1String("ISO"), Qt::CaseInsensitive) == 0)
        return IsoLogForm();
    const QLocale locale(name);
    // QLocale falls back to C for a name it does not know.
    if (locale.language() == QLocale::C && name != QLatin1String("C") && name != QLatin1String("POSIX"))
        return std::nullopt;
    return LogFormOf(locale);
}

namespace {

// The end of the n-th separator (counted from 1) in text, or -1.
qsizetype nthIndex(QByteArrayView text, char separator, int n, qsizetype from = 0)
{
    qsizetype at = from - 1;
    for (int i = 0; i < n; ++i) {
        at = text.indexOf(separator, at + 1);
        if (at < 0)
            return -1;
    }
    return at;
}

// The bytes of a space at text[at]: " ", U+00A0 or U+202F, which Qt versions write in
// each other's place in the same form; 0 when there is none.
qsizetype spaceAt(QByteArrayView text, qsizetype at)
{
    const QByteArrayView rest = text.sliced(at);
    if (rest.startsWith(' '))
        return 1;
    if (rest.startsWith("\xC2\xA0"))
        return 2;
    if (rest.startsWith("\xE2\x80\xAF"))
        return 3;
    return 0;
}

// The bytes of text from at that match word, any space for any space and ASCII letters
// in either case; -1 when they do not match.
qsizetype matchAt(QByteArrayView text, qsizetype at, QByteArrayView word)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const qsizetype start = at;
    for (qsizetype i = 0; i < word.size();) {
        if (const qsizetype space = spaceAt(word, i)) {
            const qsizetype found = spaceAt(text, at);
            if (found == 0)
                return -1;
            i += space;
            at += found;
        } else if (at < text.size() && lower(text[at]) == lower(word[i])) {
            ++i;
            ++at;
        } else {
            return -1;
        }
    }
    return at - start;
}

} // namespace

// The time form as fields and literals; false when it holds what only QTime reads.
bool LogLineReader::splitTimeForm(const QString& f, std::vector<TimeToken>& tokens)
{
    bool fast = true;
    bool twelveHour = false;
    for (qsizetype i = 0; i < f.size() && fast;) {
        const QChar c = f.at(i);
        qsizetype run = 1;
        while (i + run < f.size() && f.at(i + run) == c)
            ++run;
        if (c == u'h' || c == u'H' || c == u'm' || c == u's') {
            fast = run <= 2;
            tokens.push_back({ char(c.unicode()), {} });
        } else if (c == u'a' || c == u'A') {
            twelveHour = true;
            if (i + 1 < f.size() && (f.at(i + 1) == u'p' || f.at(i + 1) == u'P'))
                run = 2;
            else
                run = 1;
            tokens.push_back({ 'a', {} });
        } else if (c == u'\'') {
            // Quoted text is written as it stands ("H:mm:ss 'ч'."), '' as one quote.
            QString literal;
            qsizetype end = i + 1;
            if (end < f.size() && f.at(end) == u'\'') {
                literal = u'\'';
            } else {
                while (end < f.size() && !(f.at(end) == u'\'' && (end + 1 == f.size() || f.at(end + 1) != u'\''))) {
                    literal += f.at(end);
                    end += f.at(end) == u'\'' ? 2 : 1;
                }
                fast = end < f.size();  // a quote left open: QTime reads it
            }
            run = end + 1 - i;
            tokens.push_back({ 'l', literal.toUtf8() });
        } else if (c.isLetter() && c.unicode() < 0x80) {
            fast = false;  // zones, milliseconds: QTime reads them
        } else {
            // Other text is written as it stands: "AP नि h:mm:ss".
            if (c.isHighSurrogate())
                run = 2;
            tokens.push_back({ 'l', f.sliced(i, std::min(run, f.size() - i)).toUtf8() });
        }
        i += run;
    }
    if (!twelveHour)
        for (TimeToken& t : tokens)
            if (t.kind == 'h')
                t.kind = 'H';
    return fast;
}

LogLineReader::LogLineReader(LogForm form)
    : m_form(std::move(form))
{
    // A date or time text may itself hold spaces or commas ("9. 12. 26", "3:04:05 PM");
    // count them once on a sample so the line can be cut in the right places.
    const QLocale& l = m_form.locale;
    m_dateSpaces = int(l.toString(QDate(2026, 12, 31), m_form.dateFormat).count(QLatin1Char(' ')));
    m_timeCommas = int(l.toString(QTime(23, 59, 59), m_form.timeFormat).count(QLatin1Char(',')));
    // Qt reads a two-digit year as 19yy; the station writes today's date.
    m_twoDigitYear = !m_form.dateFormat.contains(QLatin1String("yyyy")) && m_form.dateFormat.contains(QLatin1String("yy"));

    // QTime's own parser costs microseconds a line; the forms the station writes hold
    // only hours, minutes, seconds, an AM/PM mark and literals, read here directly.
    m_fastTime = splitTimeForm(m_form.timeFormat, m_timeTokens);
    if (const QString zero = l.zeroDigit(); zero != QLatin1String("0")) {
        const char32_t first = char32_t(zero.toUcs4().value(0));
        for (char32_t digit = first; digit < first + 10; ++digit)
            m_digits << QString::fromUcs4(&digit, 1).toUtf8();
    }
    for (auto [marks, text] : { std::pair(&m_am, l.amText()), std::pair(&m_pm, l.pmText()) })
        for (const QString& mark : { text, text.toUpper(), text.toLower() })
            if (!mark.isEmpty() && !marks->contains(mark.toUtf8()))
                marks->append(mark.toUtf8());
}

bool LogLineReader::readNumber(QByteArrayView text, qsizetype& at, int& value) const
{
    int digits = 0;
    value = 0;
    for (; digits < 2 && at < text.size(); ++digits) {
        int digit = -1;
        if (m_digits.isEmpty()) {
            if (text[at] >= '0' && text[at] <= '9')
                digit = text[at++] - '0';
        } else {
            for (int d = 0; d < 10 && digit < 0; ++d)
                if (text.sliced(at).startsWith(m_digits[d])) {
                    digit = d;
                    at += m_digits[d].size();
                }
        }
        if (digit < 0)
            break;
        value = value * 10 + digit;
    }
    return digits > 0;
}

std::optional<QTime> LogLineReader::readTime(QByteArrayView text) const
{
    if (!m_fastTime) {
        const QTime t = m_form.locale.toTime(QString::fromUtf8(text), m_form.timeFormat);
        return t.isValid() ? std::optional(t) : std::nullopt;
    }
    int hour = -1, minute = 0, second = 0, half = -1;  // half: 0 AM, 1 PM
    qsizetype at = 0;
    const auto mark = [&](const QByteArrayList& marks) {
        for (const QByteArray& m : marks)
            if (const qsizetype n = matchAt(text, at, m); n > 0) {
                at += n;
                return true;
            }
        return false;
    };
    for (const TimeToken& t : m_timeTokens) {
        switch (t.kind) {
        case 'h':
        case 'H':
        case 'm':
        case 's': {
            int& value = t.kind == 'm' ? minute : t.kind == 's' ? second : hour;
            if (!readNumber(text, at, value) || (t.kind == 'h' && (hour < 1 || hour > 12)))
                return std::nullopt;
            break;
        }
        case 'a':
            half = mark(m_am) ? 0 : mark(m_pm) ? 1 : -1;
            if (half < 0)
                return std::nullopt;
            break;
        default: {
            const qsizetype n = matchAt(text, at, t.literal);
            if (n < 0)
                return std::nullopt;
            at += n;
        }
        }
    }
    if (at != text.size() || hour < 0)
        return std::nullopt;
    if (half >= 0)
        hour = hour % 12 + 12 * half;
    const QTime time(hour, minute, second);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

qsizetype LogLineReader::stampEnd(QByteArrayView line) const
{
    const qsizetype dateEnd = nthIndex(line, ' ', m_dateSpaces + 1);
    return dateEnd < 0 ? -1 : nthIndex(line, ',', m_timeCommas + 1, dateEnd + 1);
}

std::optional<LogLineParts> LogLineReader::read(QByteArrayView line)
{
    const qsizetype dateEnd = nthIndex(line, ' ', m_dateSpaces + 1);
    if (dateEnd < 0)
        return std::nullopt;
    const qsizetype timeEnd = stampEnd(line);
    if (timeEnd < 0)
        return std::nullopt;
    LogLineParts parts;
    parts.dateText = line.first(dateEnd);
    const auto time = readTime(line.sliced(dateEnd + 1, timeEnd - dateEnd - 1));
    if (!time)
        return std::nullopt;
    parts.time = *time;
    // A date text that is none of this form's is kept too: the guess tries many forms
    // on lines that share their date text.
    if (parts.dateText != QByteArrayView(m_lastDateText) || m_lastDateText.isNull()) {
        QDate date = m_form.locale.toDate(QString::fromUtf8(parts.dateText), m_form.dateFormat);
        if (date.isValid() && m_twoDigitYear)
            date = date.addYears(100);
        m_lastDateText = parts.dateText.toByteArray();
        m_lastDate = date;
    }
    if (!m_lastDate.isValid())
        return std::nullopt;
    parts.date = m_lastDate;
    parts.sentence = line.sliced(timeEnd + 1);
    return parts;
}

LogFormGuess::LogFormGuess()
{
    std::vector<LogForm> known = KnownLogForms();
    std::vector<LogForm> others = OtherLogForms(known);
    setCandidates(std::move(known), std::move(others));
}

LogFormGuess::LogFormGuess(std::vector<LogForm> preferred, std::vector<LogForm> others)
{
    setCandidates(std::move(preferred), std::move(others));
}

void LogFormGuess::setCandidates(std::vector<LogForm> preferred, std::vector<LogForm> others)
{
    m_preferred = preferred.size();
    for (std::vector<LogForm>* forms : { &preferred, &others })
        for (LogForm& f : *forms) {
            m_tried.push_back(m_candidates.size());
            m_candidates.push_back({ .reader = LogLineReader(std::move(f)), .read = 0, .backwards = false, .last = {}, .current = {} });
        }
    m_differ.assign(m_candidates.size(), std::vector<bool>(m_candidates.size(), false));
}

void LogFormGuess::add(QByteArrayView line)
{
    std::optional<qint64> first;
    bool apart = false;
    // Forms whose stamps end alike share the sentence: its check value is verified once.
    QByteArrayView checked;
    bool good = false;
    for (size_t i : m_tried) {
        Candidate& c = m_candidates[i];
        c.current.reset();
        const auto parts = c.reader.read(line);
        if (parts && parts->sentence.data() != checked.data()) {
            checked = parts->sentence;
            good = VerifyChecksum(checked);
        }
        if (!parts || !good)
            continue;
        ++c.read;
        if (c.last.isValid() && parts->date < c.last)
            c.backwards = true;
        c.last = parts->date;
        c.current = UtcSeconds(parts->date, parts->time);
        apart = apart || (first && *first != *c.current);
        first = first ? first : c.current;
    }
    // Most lines read alike in every form that reads them; only the others are compared.
    if (apart)
        for (size_t a = 0; a < m_tried.size(); ++a)
            for (size_t b = a + 1; b < m_tried.size(); ++b) {
                const size_t i = m_tried[a], j = m_tried[b];
                if (m_candidates[i].current && m_candidates[j].current && *m_candidates[i].current != *m_candidates[j].current)
                    m_differ[i][j] = m_differ[j][i] = true;
            }
    // Hundreds of settings' forms cost a day's log seconds; one that read none of the
    // first lines is not the log's.
    if (++m_lines == kTrialLines)
        std::erase_if(m_tried, [&](size_t i) { return i >= m_preferred && m_candidates[i].read == 0; });
}

LogFormGuess::Result LogFormGuess::result() const
{
    qint64 most = 0, mostPreferred = 0;
    for (size_t i = 0; i < m_candidates.size(); ++i) {
        most = std::max(most, m_candidates[i].read);
        if (i < m_preferred)
            mostPreferred = std::max(mostPreferred, m_candidates[i].read);
    }
    // The preferred forms alone when one of them reads as many lines as any form.
    const size_t from = mostPreferred == most ? 0 : m_preferred;
    const size_t to = mostPreferred == most ? m_preferred : m_candidates.size();
    bool forwards = false;  // some form reading the most lines keeps the dates in order
    for (size_t i = from; i < to; ++i)
        forwards = forwards || (m_candidates[i].read == most && !m_candidates[i].backwards);
    std::vector<size_t> fit;
    for (size_t i = from; i < to; ++i)
        if (most > 0 && m_candidates[i].read == most && (!forwards || !m_candidates[i].backwards))
            fit.push_back(i);
    Result r;
    if (fit.empty())
        return r;
    bool alike = true;
    for (size_t i : fit)
        alike = alike && !m_differ[fit.front()][i];
    if (alike) {
        r.form = m_candidates[fit.front()].reader.form();
        return r;
    }
    for (size_t i : fit)
        r.candidates << m_candidates[i].reader.form().describe();
    return r;
}

} // namespace vt
