// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortList.h"

#include "PortSystem.h"

#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace vt::chooser {

namespace {
bool isAcm(const QString& device)
{
    return QFileInfo(device).fileName().startsWith(QLatin1String("ttyACM"));
}
} // namespace

bool PortEntry::listenedUnasked() const
{
    return usb() && !isAcm(device);
}

QString PortEntry::notOpenedWhy() const
{
    if (listenedUnasked())
        return {};
    return QStringLiteral("%1: opening it raises DTR and RTS, which resets some boards")
        .arg(usb() ? QStringLiteral("a ttyACM port, as boards, modems and GPS receivers are")
                   : QStringLiteral("a built-in port"));
}

QList<PortEntry> ListPorts()
{
    const QMap<QString, QString> stable = sys::StableNames();
    QList<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const SeenPort seen = SeenPortOf(info);
        if (seen.device.isEmpty() || sys::NoChipBehind(seen.device))
            continue;
        PortEntry port;
        port.device = seen.device;
        port.identity = seen.identity;
        port.stableName = stable.value(port.device);
        port.description = info.description().trimmed();
        port.manufacturer = info.manufacturer().trimmed();
        ports << port;
    }
    std::stable_sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        if (a.usb() != b.usb())
            return a.usb();
        return a.device < b.device;
    });
    return ports;
}

std::optional<PortEntry> FindPort(const QString& name, const QList<PortEntry>& ports)
{
    for (const PortEntry& port : ports) {
        const QString device = QFileInfo(port.device).fileName();
        if (name == port.device || name == port.stableName || name.compare(device, Qt::CaseInsensitive) == 0
            || (!port.stableName.isEmpty() && name == QFileInfo(port.stableName).fileName())
            || (name.startsWith(QLatin1Char('/')) && QFileInfo(name).canonicalFilePath() == port.device))
            return port;
    }
    return std::nullopt;
}

} // namespace vt::chooser
