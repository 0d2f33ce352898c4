// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A message on ventholm/<station>/log: a header line naming the station, the log's
// identity, the form its dates and times are written in and the stretch of log.txt the
// message covers, then that stretch's lines, each preceded by its byte offset. The line
// goes as log.txt holds it, line end included, so the office stores what the station
// wrote. Once the office has committed a message it says so on
// ventholm/<station>/stored with a receipt naming the log and the stretch.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace vt {

// The most a message may carry. The broker is told the same limit.
inline constexpr qsizetype kMaxPayload = qsizetype(1) << 20;

// The words of a text between single spaces: "a b" is two, "a  b" three.
QList<QByteArrayView> SplitSpaces(QByteArrayView text);

// Letters, digits, '-' and '_', 1 to 64 of them: a station's name is a topic level and a
// login, so nothing that MQTT or a file name treats specially.
bool IsStationName(QByteArrayView name);

// Whether a log line (without its line end) can travel: no longer than a log line can
// be, UTF-8, no control characters. The uplink leaves out what is not (a damaged stretch
// of a log), as the office would refuse the message that carries it.
bool IsLogLineText(QByteArrayView line);

// The header of a message covering the bytes from..to of the log.
QByteArray PayloadHeader(QByteArrayView station, QByteArrayView identity, QByteArrayView form, qint64 from, qint64 to);
// Appends one line (line end included) at its offset.
void AppendPayloadLine(QByteArray& payload, qint64 offset, QByteArrayView line);

struct PayloadLine {
    qint64 offset = 0;
    QByteArrayView line;  // without its line end; points into the payload read
};
struct Payload {
    QByteArrayView station, identity, form;
    qint64 from = 0, to = 0;
    std::vector<PayloadLine> lines;
};

// Reads a message; on a fault, why it cannot be taken. Everything in it is checked: the
// header's form, a stretch that does not end before it starts, offsets within it that rise by at least each line's length, lines that end in
// LF, hold no other control character than a CR before it, are UTF-8 and no longer
// than a log line can be.
std::variant<Payload, QString> ReadPayload(QByteArrayView payload);

// The office's receipt for a message committed, and back: the log's identity and the
// stretch. A receipt of any other form reads as none.
QByteArray ReceiptText(QByteArrayView identity, qint64 from, qint64 to);
struct Receipt {
    QByteArray identity;
    qint64 from = 0, to = 0;
};
std::optional<Receipt> ReadReceipt(QByteArrayView text);

} // namespace vt
