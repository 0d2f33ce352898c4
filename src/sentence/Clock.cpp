// SPDX-License-Identifier: GPL-3.0-or-later
#include "sentence/Clock.h"

#include <chrono>

namespace vt {

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTime();
}

int SystemClock::secondsOfDay() const
{
    // Whole seconds since midnight; the division drops the milliseconds, so the result runs from 0
    // to 86399.
    return QTime::currentTime().msecsSinceStartOfDay() / 1000;
}

qint64 SystemClock::steadyMs() const
{
    using namespace std::chrono;
    // steady_clock is never set back, unlike the time of day.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int SystemClock::msToSecondChange(int n) const
{
    // With the clock at 300 ms into a second, n = 1 gives 700 and n = 2 gives 1700.
    return 1000 * (n - 1) + 1000 - QTime::currentTime().msec();
}

} // namespace vt
