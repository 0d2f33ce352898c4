// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the serial port needs from the system, in one place per system: the device a
// port number names, the lock on a device, what identifies a device node, the kernel's
// hang-up report, and the lock file QSerialPort keeps beside ours.
// PortPlatform_linux.cpp and PortPlatform_win.cpp each implement all of it.
#include "link/SerialPort.h"

#include <QByteArray>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <optional>

namespace vt::portsys {

// The device port number N (1 and up) names: COM<N> on Windows; elsewhere
// <programDir>/com<N> when it exists, even as a dangling link, else /dev/ttyS<N-1>.
QString DevicePath(int portNumber, const QString& programDir);

// The real device a port path leads to; empty when it leads nowhere.
QString ResolveDevice(const QString& path);

// Where another device could have taken a lost adapter's place, given the device the
// port path leads to now; empty where the port list alone can tell.
QString StrangerPlace(const QString& target);

// Whether a system reason says no more than that the line hung up.
bool SaysOnlyHungUp(const QString& reason);

// The folders of udev's stable names for serial devices (by-id, by-path); tests point
// it at their own.
QStringList& StableNameFolders();
// Every name of device: itself and the stable names that lead to it.
QStringList DeviceNames(const QString& device);

// A process that holds a device: through a flock on its node (program empty) or a lock
// file under any of its names that names a live process of this machine other than this.
struct LockHolder {
    qint64 pid = 0;
    QString program;
};
std::optional<LockHolder> HolderOf(const QString& device);

enum class LockResult { Taken, Busy, Failed };
// Locks device for this station. Taken: *fd holds the lock (-1 where opening the
// port is itself the lock) and *node what the device is. Busy: another program holds
// it. Failed: *why says why.
LockResult LockDevice(const QString& device, int* fd, SerialPort::NodeStamp* node, QString* why);
// Gives up the lock LockDevice took; *fd is -1 afterwards.
void ReleaseLock(int* fd);

// What the system still holds for the line, at most max bytes, without waiting: through
// the lock's descriptor, or past what QSerialPort read. Empty where the line cannot be
// read past QSerialPort.
QByteArray Drain(int fd, qsizetype max);
QByteArray DrainPort(QSerialPort& port, qsizetype max);
// Whether the kernel reports the line on fd gone (the lock's descriptor).
bool HungUp(int fd);

// Whether QSerialPort's permission error for device means that another program has it
// rather than that this user may not open it.
bool PermissionMeansBusy(const QString& device);

// What identifies the device node at path now; none when there is nothing there.
std::optional<SerialPort::NodeStamp> NodeStampOf(const QString& path);
// What identifies the port path itself (the com<N> link): remade, it differs.
SerialPort::NodeStamp LinkStampOf(const QString& path);
// Whether a node is a pseudo-terminal, which never comes back once gone.
bool IsPseudoTerminal(const SerialPort::NodeStamp& node);

// The lock file QSerialPort takes for device; empty where it takes none.
QString PortLockFile(const QString& device);
// A lock file that names a process of this machine that has ended.
struct StaleLock {
    QString file;
    qint64 pid = 0;
};
// The lock file of device when the process it names has ended and remove could not
// take it away; QSerialPort would then refuse the port as if another program had it.
std::optional<StaleLock> ClearStaleLock(const QString& device, const LockRemover& remove);
// Whether a lock file's process (its number and host) lives on this machine; a process
// of another machine sharing the folder counts as alive.
bool ProcessLives(qint64 pid, const QString& host);
// Removes a lock file whose process has ended, as QSerialPort itself would.
bool RemoveStaleLockFile(const QString& file);

} // namespace vt::portsys
