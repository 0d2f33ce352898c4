// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's view of time, a seam so tests drive time instead of waiting for it. It
// only tells the time: how a moment is written down is the log line's business.
#include <QDateTime>

namespace vt {

class Clock {
public:
    virtual ~Clock() = default;
    // This moment, local time: date and time read together, so a line received at
    // midnight cannot take one day's date with the next day's time.
    virtual QDateTime now() const = 0;
    // Time of day in whole seconds (0 to 86399).
    virtual int secondsOfDay() const = 0;
    // Milliseconds from a fixed start, never set back (unlike the time of day): paces
    // work that must happen at most so often.
    virtual qint64 steadyMs() const = 0;
    // How long a waiting receiver may sleep before the seconds can have changed n times.
    virtual int msToSecondChange(int n) const = 0;
    // Called when such a sleep ran out with nothing else happening.
    virtual void sleptToSecondChange(int n) { Q_UNUSED(n); }
};

// The system clock.
class SystemClock : public Clock {
public:
    QDateTime now() const override;
    int secondsOfDay() const override;
    qint64 steadyMs() const override;
    int msToSecondChange(int n) const override;
};

} // namespace vt
