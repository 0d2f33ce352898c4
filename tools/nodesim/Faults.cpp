// SPDX-License-Identifier: GPL-3.0-or-later
#include "Faults.h"

#include <algorithm>

namespace nodesim {

bool LineFaults::chance(double p)
{
    // True with probability p: the draw lies in [0,1), so a p of 0 never fires and a p of 1 always
    // does.
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p;
}

int LineFaults::between(int lo, int hi)
{
    return std::uniform_int_distribution<int>(lo, hi)(m_rng);
}

QByteArray LineFaults::wrongCheck(const QByteArray& sentence)
{
    QByteArray s = sentence;
    const qsizetype star = s.lastIndexOf('*');
    // A check needs a '*' with two characters after it; a sentence without one comes back
    // unchanged.
    if (star < 0 || star + 2 >= s.size())
        return s;
    bool ok = false;
    // If the two characters are not hex, the pair counts as 0, so the new pair is just the random
    // byte.
    const int good = s.mid(star + 1, 2).toInt(&ok, 16);
    // XOR with 1..255 always gives a different value that still looks like a check.
    const int bad = (ok ? good : 0) ^ between(1, 255);
    s.replace(star + 1, 2, QByteArray::number(bad, 16).rightJustified(2, '0').toUpper());
    return s;
}

QList<QByteArray> LineFaults::split(const QByteArray& bytes)
{
    // Never more pieces than bytes, so each piece holds at least one byte; for example, a 2-byte
    // input always gives 2 pieces.
    const int pieces = std::min<int>(between(2, 4), int(bytes.size()));
    QList<int> cuts;
    // Distinct cut points in 1..size-1. For example, size 10 with cuts 3 and 7 gives pieces [0,3),
    // [3,7) and [7,10).
    while (cuts.size() < pieces - 1)
        if (const int c = between(1, int(bytes.size()) - 1); !cuts.contains(c))
            cuts.append(c);
    std::sort(cuts.begin(), cuts.end());
    cuts.append(int(bytes.size()));
    QList<QByteArray> out;
    int from = 0;
    for (const int c : cuts) {
        out.append(bytes.mid(from, c - from));
        from = c;
    }
    return out;
}

QByteArray LineFaults::stray()
{
    QByteArray out;
    for (int n = between(1, 4); n > 0; --n) {
        int b = chance(0.5) ? between(0, 31) : between(128, 255);
        // A CR drawn in the low range becomes NUL, so no stray byte is ever CR.
        if (b == '\r')
            b = 0;
        out.append(char(b));
    }
    return out;
}

QByteArray LineFaults::garbage(int n)
{
    QByteArray out(n, '\0');
    for (char& c : out) {
        const int b = between(0, 254);
        // Drawing 0..254 and moving everything from CR upward by one skips CR exactly: 12 stays
        // 12, 13 becomes 14, 254 becomes 255.
        c = char(b >= '\r' ? b + 1 : b);  // every byte value but CR
    }
    return out;
}

} // namespace nodesim
