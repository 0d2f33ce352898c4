// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A running station's mark in its folder: a lock file naming its process. The adapter
// chooser reads it to leave the station's adapter to the station: listening to it while
// the station looks for it after a replug would make the station find it busy.
#include <QLockFile>
#include <QString>

#include <optional>

namespace vt {

class StationLock {
public:
    // Marks dir as the folder of a running station, until destroyed. A mark that cannot
    // be made (a read-only folder, a second station) stops nothing.
    explicit StationLock(const QString& dir);

private:
    QLockFile m_file;
};

// The process of a station running in dir; none when no live process holds the mark.
std::optional<qint64> StationRunningIn(const QString& dir);

} // namespace vt
