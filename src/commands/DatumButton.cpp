// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/DatumButton.h"

namespace vt::datum {

namespace {
// The three words a caption can hold; ModeOf and ShowsNodeValue look for them anywhere in the
// caption.
constexpr QLatin1StringView kPing("Ping");
constexpr QLatin1StringView kDatum("Datum");
constexpr QLatin1StringView kAdjust("Adjust");
} // namespace

QString Caption(Mode mode)
{
    return QString(mode == Mode::Ping ? kPing : mode == Mode::Datum ? kDatum : kAdjust);
}

QString Caption(Mode mode, const QString& value)
{
    return Caption(mode) + QLatin1String(" (") + value + QLatin1Char(')');
}

std::optional<Mode> ModeOf(const QString& caption)
{
    // Checked in this order, so a caption with a value, such as "Adjust (-0.25)", still gives its
    // word; one holding none of the three gives no mode.
    if (caption.contains(kDatum))
        return Mode::Datum;
    if (caption.contains(kAdjust))
        return Mode::Adjust;
    if (caption.contains(kPing))
        return Mode::Ping;
    return std::nullopt;
}

bool ShowsNodeValue(const QString& caption)
{
    // Only the forms with " (" count: a bare "Datum" caption, a node chosen but no value yet,
    // gives false.
    return caption.contains(kAdjust + QLatin1String(" (")) || caption.contains(kDatum + QLatin1String(" ("));
}

} // namespace vt::datum
