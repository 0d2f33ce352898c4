// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Counts the changes of the clock's seconds while the receiver waits. The wait sleeps
// through seconds: each one it passed counts, as a poll would have seen it. A clock set
// forward or back meanwhile (by the operator, or by time sync) counts once, as any other
// difference, so it can neither end a wait at once nor stretch it; steady time tells
// the two apart. Midnight is a change like any other.
#include <QtGlobal>

namespace vt {

class SecondChanges {
public:
    SecondChanges(int secondsOfDay, qint64 steadyMs) : m_lastSeen(secondsOfDay), m_lastSeenAt(steadyMs) {}

    // Takes the clock's reading; returns the changes counted since the start.
    int update(int secondsOfDay, qint64 steadyMs)
    {
        if (secondsOfDay == m_lastSeen)
            return m_changes;
        const int passed = (secondsOfDay - m_lastSeen + 86400) % 86400;
        m_changes += passed <= (steadyMs - m_lastSeenAt) / 1000 + 1 ? passed : 1;
        m_lastSeen = secondsOfDay;
        m_lastSeenAt = steadyMs;
        return m_changes;
    }

private:
    int m_lastSeen;
    qint64 m_lastSeenAt;
    int m_changes = 0;
};

} // namespace vt
