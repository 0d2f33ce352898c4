// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordLayout.h"

#include "sentence/Checksum.h"
#include "text/NumberText.h"

#include <algorithm>

namespace vt {

namespace {

// Differential records carry one more field before the units flag.
constexpr RecordLayout kLayouts[] = {
    { .letter = 'B', .units = 3, .pressure = 4, .elevation = 5 },
    { .letter = 'R', .units = 3, .pressure = 4, .elevation = 5 },
    { .letter = 'T', .units = 3, .pressure = 4, .elevation = 5 },
    { .letter = 'D', .units = 4, .pressure = 5, .elevation = 8, .inverse = 3, .datum = 7 },
    { .letter = 'A', .units = 4, .pressure = 5, .elevation = 8, .adjustment = 9 },
};

} // namespace

// Searches the five layouts in order; the pointer returned is into a static table and so stays
// valid for the program's life.
const RecordLayout* RecordLayoutOf(char letter)
{
    for (const RecordLayout& l : kLayouts)
        if (l.letter == letter)
            return &l;
    return nullptr;
}

bool IsNodeRecord(std::span<const QByteArrayView> fields)
{
    // Checks the bounds itself, so an index past the fields given counts as not numeric rather
    // than reading out of range.
    const auto numeric = [&](size_t i) {
        return i < fields.size()
            && (IsPlainDecimal(fields[i]) || NumericValue(QString::fromLatin1(fields[i])).has_value());
    };
    // The letter field must be exactly one byte before at(0) reads it.
    if (fields.size() < 3 || fields[2].size() != 1 || !numeric(0) || !numeric(1))
        return false;
    const RecordLayout* layout = RecordLayoutOf(fields[2].at(0));
    // In every layout the elevation index is the highest one read, so this single bound also
    // covers the units and pressure indices.
    if (!layout || size_t(layout->elevation) >= fields.size())
        return false;
    const QByteArrayView units = fields[size_t(layout->units)];
    return (units == "0" || units == "1") && numeric(size_t(layout->pressure)) && numeric(size_t(layout->elevation));
}

bool IsNodeRecord(QByteArrayView sentence)
{
    // Ten fields reach index 8, the highest elevation field any layout uses.
    constexpr int kFields = 10;
    QByteArray fields[kFields];
    SplitSentence(sentence, fields, kFields);
    QByteArrayView views[kFields];
    std::copy(std::begin(fields), std::end(fields), std::begin(views));
    return IsNodeRecord(views);
}

QString UnitName(Quantity quantity, bool imperial)
{
    if (quantity == Quantity::Pressure)
        return imperial ? QStringLiteral("inHg") : QStringLiteral("mb");
    return imperial ? QStringLiteral("ft") : QStringLiteral("m");
}

QString RecordTitle(char letter, Quantity quantity, const QString& node, const QString& detail)
{
    const QString what = quantity == Quantity::Pressure ? QStringLiteral("Pressure") : QStringLiteral("Elevation");
    // Any letter other than R, A or D, known or not, takes the base title.
    switch (letter) {
    case 'R':
        return QStringLiteral("Absolute %1 (Rover %2, %3)").arg(what, node, detail);
    case 'A':
    case 'D':
        // An empty node leaves out the whole "node …," part, not just the number.
        if (node.isEmpty())
            return QStringLiteral("Differential %1 (%2)").arg(what, detail);
        return QStringLiteral("Differential %1 (node %2, %3)").arg(what, node, detail);
    default:
        return QStringLiteral("Absolute %1 (Base %2, %3)").arg(what, node, detail);
    }
}

} // namespace vt
