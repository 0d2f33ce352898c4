// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One line of log.txt, written by the station and read back by its tools: the date and
// the time as the station's regional settings write them, a space between them, a ","
// and the sentence as received without its control characters. This is the one place
// that knows the line: the writer, the reader and where a stamp ends.
#include "sentence/LineFramer.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>
#include <vector>

namespace vt {

// The longest log line a reader holds: a sentence, its date and time, and the line end.
inline constexpr qsizetype kMaxLogLine = kMaxSentence + 128;

// Seconds from 1970-01-01 00:00 UTC to a date and time taken as UTC, whole seconds.
// Counted, not built as a QDateTime in UTC: the form guess takes one per line and form.
qint64 UtcSeconds(QDate date, QTime time);

// The time form log lines use: the locale's short time form, with seconds added where
// it has none.
QString LogTimeFormat(const QLocale& locale);

// How the station writes a line's date and time under one regional setting.
struct LogForm {
    QStringList names;   // the settings that write it: "de_DE", "ISO"
    QLocale locale;      // month names and AM/PM texts
    QString dateFormat;  // QDate form, as QLocale's short date form
    QString timeFormat;  // as LogTimeFormat gives it

    // The settings, the first few where many share the form: "ar_EG, ar_BH, ar_TD and 17 more".
    QString name() const;
    // The form as a reader names it: "dd.MM.yy HH:mm:ss (de_DE)".
    QString describe() const;
    // Whether both write every date and time alike: the same forms, digits, and the
    // month names and AM/PM texts where the forms use them.
    bool sameAs(const LogForm& other) const;
};

// The bytes the station appends to log.txt for a sentence received at a moment, line end
// included. The stamp is UTF-8 on every system, as the readers read it, whatever the
// system's 8-bit code page. Only spaces are trimmed from the sentence: a space after a
// leading line feed, or before the closing carriage return, stays.
QByteArray FormatLogLine(const LogForm& form, const QDateTime& moment, QByteArrayView sentence);
// The stamp a log line of this form starts with: its date and time, without the ","
// after them. A line that does not have one gives the text before its first ",".
QByteArrayView LogLineStamp(const LogForm& form, QByteArrayView line);

// The form the station writes under a locale.
LogForm LogFormOf(const QLocale& locale);
// ISO 8601's date and 24-hour time ("2026-12-10 11:11:29").
LogForm IsoLogForm();
// The forms a reader tries: this machine's own first, then those of common settings
// (C, en_GB, en_US, de_DE, fr_FR, es_ES, it_IT, nl_NL, pt_PT, pt_BR, sv_SE, pl_PL,
// ja_JP) and ISO, settings that write the same form merged into one.
std::vector<LogForm> KnownLogForms();
// The forms of every other setting Qt knows, but for those the same as one of known,
// settings that write the same form merged into one.
std::vector<LogForm> OtherLogForms(const std::vector<LogForm>& known);
// A form by a setting's name ("de_DE") or "ISO"; nothing for a name no locale has.
std::optional<LogForm> LogFormNamed(const QString& name);

// A log line cut into its parts. The views point into the line that was read.
struct LogLineParts {
    QByteArrayView dateText;
    QDate date;
    QTime time;
    QByteArrayView sentence;  // check value included
};

// Reads log lines written in one form. Lines of a day share their date text, so the
// last date read is kept; times are read without QLocale where the form allows.
class LogLineReader {
public:
    explicit LogLineReader(LogForm form);
    // The parts of one line (its line end removed), or nothing when it does not start
    // with a date and a time in this form followed by ",".
    std::optional<LogLineParts> read(QByteArrayView line);
    // Where the "," after the stamp stands, or -1 for a line too short to hold one.
    qsizetype stampEnd(QByteArrayView line) const;
    const LogForm& form() const { return m_form; }

private:
    std::optional<QTime> readTime(QByteArrayView text) const;
    // A number of one or two of the form's digits at text[at], moved past.
    bool readNumber(QByteArrayView text, qsizetype& at, int& value) const;

    LogForm m_form;
    int m_dateSpaces = 0;  // spaces inside a date text ("10 Dec 2026")
    int m_timeCommas = 0;  // commas inside a time text
    bool m_twoDigitYear = false;
    QByteArray m_lastDateText;
    QDate m_lastDate;  // invalid when m_lastDateText is no date of this form
    // The time form as fields and literals, when it has only those QTime parsing needs.
    struct TimeToken {
        char kind;      // 'h' 12-hour, 'H' 24-hour, 'm', 's', 'a' AM/PM, 'l' literal
        QByteArray literal;
    };
    std::vector<TimeToken> m_timeTokens;
    static bool splitTimeForm(const QString& form, std::vector<TimeToken>& tokens);
    bool m_fastTime = false;
    // The locale's digits 0 to 9 in UTF-8, where they are not ASCII's (Persian, Bengali).
    QByteArrayList m_digits;
    // AM and PM as written, in upper and in lower case: Qt versions write "PM" or "pm",
    // "Μ.Μ." or "μ.μ." for the same setting.
    QByteArrayList m_am, m_pm;
};

// Finds the form a log was written in from its lines: the forms that read the most
// lines with a good check value are kept; of those, forms under which the dates go back
// are dropped; what is left must read every line alike. The preferred forms are weighed
// alone whenever one of them reads as many lines as any form, so a log they read is
// taken as before however many other settings also fit it; the others are tried on the
// rest of a log only if they read one of its first kTrialLines lines.
class LogFormGuess {
public:
    static constexpr qint64 kTrialLines = 500;

    // This machine's and the common settings' forms, then those of every other setting.
    LogFormGuess();
    explicit LogFormGuess(std::vector<LogForm> preferred, std::vector<LogForm> others = {});
    void add(QByteArrayView line);

    struct Result {
        std::optional<LogForm> form;
        QStringList candidates;  // when several forms fit and tell the dates apart
    };
    Result result() const;

private:
    void setCandidates(std::vector<LogForm> preferred, std::vector<LogForm> others);

    struct Candidate {
        LogLineReader reader;
        qint64 read = 0;
        bool backwards = false;  // a date before the previous line's
        QDate last;
        std::optional<qint64> current;  // this line's reading, while add() compares them
    };
    std::vector<Candidate> m_candidates;
    size_t m_preferred = 0;      // the first m_preferred candidates
    std::vector<size_t> m_tried; // the candidates still tried
    qint64 m_lines = 0;
    std::vector<std::vector<bool>> m_differ;  // [i][j]: i and j read a line apart
};

} // namespace vt
