// SPDX-License-Identifier: GPL-3.0-or-later
#include "Choice.h"

#include "PortSystem.h"
#include "link/PortPlatform.h"
#include "link/PortSetting.h"
#include "link/StationLock.h"
#include "link/SerialPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstdio>

namespace vt::chooser {

namespace {
// The number written into settings.txt when its first line holds no port number, outside Windows;
// on Windows the number comes from the COM name instead.
constexpr int kDefaultPort = 3;
// settings.txt is a line and a note; anything far larger is not ours to rewrite.
constexpr qint64 kMaxSettingsBytes = 1024 * 1024;

bool onWindows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

// "COM5" to 5; 0 for anything else.
int comNumber(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int n = name.mid(3).toInt(&ok);
    // Accepts COM1 to COM255 in any case: "com7" gives 7, while "COM0", "COM256" and "COMx" give
    // 0.
    return ok && n >= 1 && n <= 255 ? n : 0;
}

// Sets the first line of settings.txt to number, keeping every other byte.
bool writeFirstLine(const QString& path, int number, QString* error)
{
    QByteArray text;
    QFile old(path);
    if (old.exists()) {
        // The size is checked before opening, so a file over a megabyte is refused without being
        // read.
        if (old.size() > kMaxSettingsBytes || !old.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, old.size() > kMaxSettingsBytes
                                                                         ? QStringLiteral("it is far too large")
                                                                         : old.errorString());
            return false;
        }
        text = old.readAll();
        old.close();
    }
    const QByteArray line = QByteArray::number(number);
    // A missing or empty file becomes the number and the platform's line end; otherwise only the
    // bytes before FirstLineEnd are swapped for the number, so the old line end and everything
    // after it stay as they were.
    if (text.isEmpty())
        text = line + (onWindows() ? "\r\n" : "\n");
    else
        text.replace(0, FirstLineEnd(text), line);
    // QSaveFile writes beside the file and commit() puts it in place in one step, so a failed
    // write leaves the old settings.txt whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Makes link lead to target, replacing an old link in one step.
bool writeLink(const QString& link, const QString& target, QString* error)
{
    // The new link is made beside the old one, as .com3.new for com3, so the rename stays in one
    // directory.
    const QString tmp = QFileInfo(link).dir().filePath(QStringLiteral(".%1.new").arg(QFileInfo(link).fileName()));
    // QFile::link fails when the name is taken, so a leftover from an earlier failed run is
    // removed first.
    QFile::remove(tmp);
    if (!QFile::link(target, tmp)) {
        *error = QStringLiteral("cannot make the link %1 in %2").arg(QFileInfo(link).fileName(),
                                                                    QFileInfo(link).absolutePath());
        return false;
    }
    // rename replaces the old link in one step, so the station never finds com<N> missing between
    // the two.
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(link).constData()) != 0) {
        QFile::remove(tmp);
        *error = QStringLiteral("cannot replace %1").arg(link);
        return false;
    }
    return true;
}
} // namespace

bool PortsAreComNames()
{
    return onWindows();
}

Setting ReadSetting(const QString& dir)
{
    Setting s;
    const QString path = QDir(dir).filePath(QStringLiteral("settings.txt"));
    QFile file(path);
    s.hasFile = file.exists();
    if (s.hasFile && file.open(QIODevice::ReadOnly)) {
        const QByteArray head = file.read(4096);
        s.firstLine = QString::fromLatin1(head.left(FirstLineEnd(head)));
    }
    qint32 number = 0;
    QString error;
    // The number itself comes from ReadPortNumber and must then lie in 1 to 32767; without it the
    // result keeps only hasFile and firstLine.
    s.hasNumber = s.hasFile && ReadPortNumber(path, &number, &error) && number >= 1 && number <= 32767;
    if (!s.hasNumber)
        return s;
    s.number = number;
    s.device = SerialPort::DevicePath(number, dir);
    if (!onWindows()) {
        s.link = ComLinkPath(dir, number);
        const QFileInfo link(s.link);
        // A link has its target recorded; a plain file at com<N> is flagged instead, and a missing
        // com<N> leaves both empty.
        if (link.isSymLink())
            s.linkTarget = link.symLinkTarget();
        s.linkIsFile = link.exists() && !link.isSymLink();
    }
    s.deviceThere = onWindows() || QFileInfo::exists(s.device);
    return s;
}

std::optional<StationPort> RunningStation(const QString& dir)
{
    const auto pid = StationRunningIn(dir);
    if (!pid)
        return std::nullopt;
    const Setting s = ReadSetting(dir);
    // A station runs but its setting names no port, or the device cannot be resolved: no port is
    // reported.
    const QString device = s.hasNumber ? portsys::ResolveDevice(s.device) : QString();
    if (device.isEmpty())
        return std::nullopt;
    return StationPort { device, *pid };
}

QString Describe(const Setting& s)
{
    if (!s.hasFile)
        return QStringLiteral("there is no settings.txt yet");
    if (!s.hasNumber)
        return QStringLiteral("the first line of settings.txt is no port number: \"%1\"").arg(s.firstLine);
    if (onWindows())
        return QStringLiteral("settings.txt names port %1 (COM%1)").arg(s.number);
    if (s.linkIsFile)
        return QStringLiteral("settings.txt names port %1, so the station opens %2, which is no link").arg(QString::number(s.number), s.link);
    if (!s.linkTarget.isEmpty())
        return QStringLiteral("settings.txt names port %1, and com%1 leads to %2%3")
            .arg(QString::number(s.number), s.linkTarget, s.deviceThere ? QString() : QStringLiteral(", which is not there"));
    return QStringLiteral("settings.txt names port %1, so the station opens %2, as there is no com%1")
        .arg(QString::number(s.number), s.device);
}

bool WouldReplace(const Setting& before, const QString& portName)
{
    // A first line that is no port number would be overwritten, so the operator is asked; on
    // Windows a different number asks, elsewhere only an existing link whose cleaned target
    // differs does, so a missing link asks nothing.
    if (before.hasFile && !before.hasNumber)
        return true;
    if (onWindows())
        return before.hasNumber && before.number != comNumber(portName);
    return !before.linkTarget.isEmpty() && QDir::cleanPath(before.linkTarget) != QDir::cleanPath(portName);
}

bool LeadsToPort(const Setting& s)
{
    if (!s.hasNumber || s.linkIsFile || !s.deviceThere)
        return false;
    // With no com<N> link outside Windows, the built-in device counts only if sys::NoChipBehind
    // does not report it empty.
    return !s.linkTarget.isEmpty() || onWindows() || !sys::NoChipBehind(s.device);
}

bool WriteChoice(const QString& dir, const QString& portName, QString* said, QString* error)
{
    const QString path = QDir(dir).filePath(QStringLiteral("settings.txt"));
    const Setting before = ReadSetting(dir);
    const QString was = QStringLiteral("Before: %1.").arg(Describe(before));
    // Outside Windows a number already set is kept and only its com<N> is relinked; a bad COM name
    // is refused before anything is written.
    int number = before.hasNumber ? before.number : kDefaultPort;
    if (onWindows()) {
        number = comNumber(portName);
        if (number == 0) {
            *error = QStringLiteral("%1 is not a COM port the station can use (COM1 to COM255)").arg(portName);
            return false;
        }
    }
    // settings.txt is rewritten only when the number is missing, or on Windows when it changes.
    if ((onWindows() && number != before.number) || !before.hasNumber) {
        if (!writeFirstLine(path, number, error))
            return false;
    }
    if (!onWindows()) {
        const QString link = ComLinkPath(dir, number);
        const QFileInfo info(link);
        // A plain file at com<N> would be overwritten by the rename, so it is refused and left for
        // the operator to move.
        if (info.exists() && !info.isSymLink()) {
            *error = QStringLiteral("%1 is a file, not a link; move it away first").arg(link);
            return false;
        }
        if (!writeLink(link, portName, error))
            return false;
    }
    *said = was + QStringLiteral("\nNow: %1.").arg(Describe(ReadSetting(dir)));
    return true;
}

} // namespace vt::chooser
