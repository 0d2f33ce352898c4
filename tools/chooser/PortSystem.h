// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the chooser asks the system about its serial ports, one file per system:
// stable names, empty built-in ports, who holds a port and why one may not open it.
#include <QMap>
#include <QString>

namespace vt::chooser::sys {

// Each device (canonical path) with its stable name, /dev/serial/by-id/...; empty
// where the system has none.
QMap<QString, QString> StableNames();
// The same with the name of the USB socket, /dev/serial/by-path/...
QMap<QString, QString> SocketNames();

// Whether a built-in port has no chip behind it: the kernel reports its type as unknown.
bool NoChipBehind(const QString& device);

// The program holding device, as a lock file or the kernel's lock table names it
// ("ventholm, process 812"); empty when nothing names it.
QString HolderOf(const QString& device);
// A process as a holder is named: "ventholm, process 812", or "process 812".
QString ProcessText(qint64 pid);

// Why this user may not open device and what to do about it, in words for an
// operator; empty when nothing stands in the way.
QString PermissionRemedy(const QString& device);

} // namespace vt::chooser::sys
