// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's setting as the chooser reads and writes it. On Windows the first line
// of settings.txt is the COM number; elsewhere com<N> in the station's folder leads to
// the adapter, N being that first line. The rest of settings.txt is never changed.
#include <QString>

#include <optional>

namespace vt::chooser {

// The port number the station reads, and where its port leads now.
struct Setting {
    bool hasFile = false;   // settings.txt is there
    bool hasNumber = false; // its first line is a port number of 1 or more
    int number = 0;
    QString firstLine;      // as it stands, for saying what was there
    QString link;           // com<N> (path), elsewhere than Windows
    QString linkTarget;     // where com<N> leads, as written; empty when there is no link
    bool linkIsFile = false;// com<N> is there but is no link: it is left alone
    QString device;         // the device the station would open now
    bool deviceThere = false;
};

Setting ReadSetting(const QString& dir);

// The device a station running in dir has as its port (where com<N> leads), and its
// process; none while no station runs there.
struct StationPort {
    QString device;
    qint64 pid = 0;
};
std::optional<StationPort> RunningStation(const QString& dir);

// Whether the station names its port COM<N> (Windows) rather than by a link to a device.
bool PortsAreComNames();

// What the setting says now, in a sentence: "settings.txt names port 3, and com3 leads
// to /dev/serial/by-id/usb-FTDI_...".
QString Describe(const Setting& setting);

// Makes the station's port the named one: portName is COM<N> on Windows; elsewhere the
// path com<N> is to lead to. Writes settings.txt first where it is missing, or where its
// first line is no port number (port 3 then, the rest of the file kept).
// On success *said tells what was there before and what is there now.
bool WriteChoice(const QString& dir, const QString& portName, QString* said, QString* error);

// Whether writing portName would replace a com<N> link that leads elsewhere, or a first
// line of settings.txt that holds something else: the operator is told first.
bool WouldReplace(const Setting& before, const QString& portName);

// Whether the setting leads to a port the system has: com<N> leads to a device, or, with
// no com<N>, the built-in port it names has a chip behind it.
bool LeadsToPort(const Setting& setting);

} // namespace vt::chooser
