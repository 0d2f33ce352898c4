// SPDX-License-Identifier: GPL-3.0-or-later
#include "uplink/Payload.h"

#include "record/LogLine.h"

#include <QStringDecoder>

namespace vt {

namespace {

constexpr QByteArrayView kHeaderWord = "ventholm-log";

bool IsLowerHex(QByteArrayView text, qsizetype size)
{
    // The text must have exactly size characters, and only lowercase hex; "AB" fails as uppercase.
    if (text.size() != size)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A form's name as LogFormNamed takes it ("de_DE", "ISO", "C"): a station name's
// characters, shorter.
bool IsFormName(QByteArrayView text)
{
    return text.size() <= 32 && IsStationName(text);
}

std::optional<qint64> Offset(QByteArrayView digits)
{
    // At most 15 digits keeps toLongLong well inside qint64. Signs, spaces and an empty field are
    // refused.
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    for (const char c : digits)
        if (c < '0' || c > '9')
            return std::nullopt;
    return digits.toLongLong();
}

} // namespace

bool IsLogLineText(QByteArrayView line)
{
    if (line.size() > kMaxLogLine)
        return false;
    // Every byte below 0x20 is refused, tab, CR and LF among them, and so is DEL. Only then is the
    // line checked as UTF-8.
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() only converts once its result is taken.
    const QString text = decoder.decode(line);
    return !decoder.hasError();
}

QList<QByteArrayView> SplitSpaces(QByteArrayView text)
{
    QList<QByteArrayView> words;
    qsizetype start = 0;
    for (;;) {
        // Each space ends a word, so a leading or trailing space gives an empty word, and "" gives
        // one empty word.
        const qsizetype space = text.indexOf(' ', start);
        words.append(text.sliced(start, (space < 0 ? text.size() : space) - start));
        if (space < 0)
            return words;
        start = space + 1;
    }
}

bool IsStationName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

QByteArray PayloadHeader(QByteArrayView station, QByteArrayView identity, QByteArrayView form, qint64 from, qint64 to)
{
    // For station "north", form "C" and bytes 0 to 120 this gives "ventholm-log 1 north <identity>
    // C 0 120\n", seven words, as ReadPayload expects.
    return kHeaderWord.toByteArray() + " 1 " + station.toByteArray() + ' ' + identity.toByteArray() + ' '
        + form.toByteArray() + ' ' + QByteArray::number(from) + ' ' + QByteArray::number(to) + '\n';
}

void AppendPayloadLine(QByteArray& payload, qint64 offset, QByteArrayView line)
{
    // The offset and one space go before the line; the line must bring its own LF, as nothing is
    // added after it.
    payload += QByteArray::number(offset);
    payload += ' ';
    payload += line;
}

std::variant<Payload, QString> ReadPayload(QByteArrayView payload)
{
    if (payload.size() > kMaxPayload)
        return QStringLiteral("%1 bytes, over the limit of %2").arg(payload.size()).arg(kMaxPayload);
    const qsizetype headerEnd = payload.indexOf('\n');
    if (headerEnd < 0)
        return QStringLiteral("no header line");
    const QList<QByteArrayView> words = SplitSpaces(payload.first(headerEnd));
    if (words.size() != 7 || words[0] != kHeaderWord)
        return QStringLiteral("not a log message");
    if (words[1] != "1")
        return QStringLiteral("a message version this office does not know");
    const auto from = Offset(words[5]), to = Offset(words[6]);
    // to equal to from passes, so a message covering an empty stretch is accepted.
    if (!IsStationName(words[2]) || !IsLowerHex(words[3], 32) || !IsFormName(words[4]) || !from || !to || *to < *from)
        return QStringLiteral("a damaged header");
    // Every view points into payload, so the caller must keep payload alive as long as the result
    // is used.
    Payload read { words[2], words[3], words[4], *from, *to, {} };
    qint64 next = *from;
    for (qsizetype at = headerEnd + 1; at < payload.size();) {
        const qsizetype end = payload.indexOf('\n', at);
        if (end < 0)
            return QStringLiteral("a line without its line end");
        const QByteArrayView entry = payload.sliced(at, end - at);
        const qsizetype space = entry.indexOf(' ');
        // An entry with no space gives an empty offset field, which is refused.
        const auto offset = Offset(space < 0 ? QByteArrayView() : entry.first(space));
        if (!offset)
            return QStringLiteral("a line without its offset");
        // A line takes its own bytes and its LF, so the next can start no earlier.
        if (*offset < next)
            return QStringLiteral("offsets that do not rise");
        QByteArrayView line = entry.sliced(space + 1);
        // A CR is stripped only at the line's end; anywhere else it fails the control-character
        // check.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!IsLogLineText(line))
            return QStringLiteral("a line that is no log line");
        // The line's bytes (a CR included) plus its LF: "100 hello\r" gives 100 + 6 + 1 = 107. The
        // next offset must be at least 107, and 107 may not pass to.
        next = *offset + (entry.size() - space - 1) + 1;
        if (next > *to)
            return QStringLiteral("a line outside the stretch it names");
        read.lines.push_back({ *offset, line });
        at = end + 1;
    }
    return read;
}

QByteArray ReceiptText(QByteArrayView identity, qint64 from, qint64 to)
{
    return identity.toByteArray() + ' ' + QByteArray::number(from) + ' ' + QByteArray::number(to);
}

std::optional<Receipt> ReadReceipt(QByteArrayView text)
{
    const QList<QByteArrayView> words = SplitSpaces(text);
    // A receipt is exactly three words: the 32-digit identity, then from and to.
    if (words.size() != 3 || !IsLowerHex(words[0], 32))
        return std::nullopt;
    const auto from = Offset(words[1]), to = Offset(words[2]);
    if (!from || !to || *to < *from)
        return std::nullopt;
    return Receipt { words[0].toByteArray(), *from, *to };
}

} // namespace vt
