// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/History.h"

#include <cmath>

namespace vt {

int AddReading(History& history, double value, int row, bool full)
{
    if (!full) {
        history[size_t(row)] = value;
        return row;
    }
    // Once full, entries 2 to 10 move down one and entry 1 is dropped, so the new reading always
    // lands at 10.
    for (int i = 2; i <= 10; ++i)
        history[size_t(i - 1)] = history[size_t(i)];
    history[10] = value;
    return 10;
}

double Baseline(const History& history, int used)
{
    // With used 0 the start value 100000 is returned; trunc takes -3.7 to -3, not -4.
    double baseline = 100000;
    for (int i = 1; i <= used; ++i)
        if (history[size_t(i)] < baseline)
            baseline = history[size_t(i)];
    return std::trunc(baseline);
}

} // namespace vt
