// SPDX-License-Identifier: GPL-3.0-or-later
// What the office does with a message from the network before its database sees it:
// the message read, and each line read as a log line in the form the message names.
// Whatever it takes must hold what the office relies on: a station's name that is a
// single topic level, rising offsets, lines of UTF-8 text no longer than a log line.
#include "LogPlot.h"
#include "record/LogLine.h"
#include "uplink/Payload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto read = vt::ReadPayload(payload);
    const auto* message = std::get_if<vt::Payload>(&read);
    if (!message)
        return 0;
    if (!vt::IsStationName(message->station) || message->identity.size() != 32)
        std::abort();
    qint64 next = 0;
    for (const vt::PayloadLine& line : message->lines) {
        if (line.offset < next || !vt::IsLogLineText(line.line))
            std::abort();
        next = line.offset + line.line.size() + 1;
    }
    if (const auto form = vt::LogFormNamed(QString::fromLatin1(message->form))) {
        vt::logplot::LineReader reader(*form);
        for (const vt::PayloadLine& line : message->lines)
            (void)reader.read(line.line);
    }
    return 0;
}
