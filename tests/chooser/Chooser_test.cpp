// SPDX-License-Identifier: GPL-3.0-or-later
// The chooser's listening through real pseudo-terminals with a clock the test drives,
// and the setting it writes into a station folder.
#include "Choice.h"
#include "Listener.h"
#include "PortList.h"
#include "link/PortPlatform.h"
#include "link/StationLock.h"
#include "sentence/Checksum.h"
#include "support/Pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using vt::chooser::Listener;

QByteArray sentence(const QByteArray& body)
{
    // A sentence is the body, '*', the checksum text of the body, then carriage return and line
    // feed.
    return body + '*' + vt::ChecksumText(body) + "\r\n";
}

// Runs events until the listener has taken want bytes; the time limit only ends a
// failing test.
bool heard(const Listener& l, qint64 want)
{
    // Only a limit for a failing test: after 5 seconds the loop stops and the byte count decides.
    QElapsedTimer guard;
    guard.start();
    while (l.hearing().bytes() < want && guard.elapsed() < 5000) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    // Exact equality means a listener that took more bytes than were written also fails.
    return l.hearing().bytes() == want;
}

// One hearing case: a legend for the trace, the bytes written into the line and the verdict text
// expected once listening ends.
struct HearingRow {
    const char* legend;
    QByteArray bytes;
    const char* verdict;
};

TEST(ChooserListener, TellsWhatAPortCarries)
{
    // Three sentences from network 12, nodes 3, 5 and 7; repeated four times that is 12 sentences,
    // and the one from network 14 makes 13.
    const QByteArray net = sentence("12,3,B,0,1013.25,120.5") + sentence("12,5,R,0,1013.20,121.0")
        + sentence("12,7,T,0,997.50,1.0");
    // A device at 115200 baud read at 9600: framing garbage, no carriage return to cut at.
    const QByteArray fastDevice = QByteArray("\xf0\x00\xf8\x80\x00\xfe\xe0\x1c\x00\xff", 10).repeated(40);
    // A GPS puck's second: the same check value as the node's records.
    const QByteArray gps[] = {
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
        "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48\r\n",
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
        "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n",
        "$GPGSV,2,1,08,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45*75\r\n",
    };
    // The five sentence kinds together; eight repeats give the 40 good lines the verdict counts.
    const QByteArray gpsSecond = gps[0] + gps[1] + gps[2] + gps[3] + gps[4];
    const HearingRow rows[] = {
        { "good sentences from three nodes", net.repeated(4) + sentence("14,3,R,0,1.0,2.0"),
          "carries the node network: 13 good sentences from networks 12 and 14, nodes 3, 5 and 7" },
        { "one sentence after a line of garbage", "\x13\x7fjunk\r" + sentence("12,3,R,0,1.0,2.0"),
          "carries the node network: 1 good sentence from network 12, node 3" },
        { "a silent line", {}, "silent" },
        { "text lines with no good check value", "hello\r\n12,3,R,0,1.0,2.0*00\r\nAT+CSQ\r\n",
          "data, but no good sentences (another device?)" },
        { "a GPS with a fix: RMC's third field is A", gps[0], "NMEA or another device: 1 good line, none a node's record" },
        { "VTG's third field is T", gps[1], "NMEA or another device: 1 good line, none a node's record" },
        { "a GPS's every second, eight times", gpsSecond.repeated(8),
          "NMEA or another device: 40 good lines, none a node's record" },
        { "a node's record among a GPS's sentences", gpsSecond + sentence("12,3,R,0,1.0,2.0") + gpsSecond,
          "carries the node network: 1 good sentence from network 12, node 3" },
        { "letters with no record, a units field that is no flag, a word for a pressure",
          sentence("12,3,Q,0") + sentence("12,3,B,M,1.0,2.0") + sentence("12,3,D,1,0,x,5,6,7"),
          "NMEA or another device: 3 good lines, none a node's record" },
        { "another device at another rate", fastDevice, "data, but no good sentences (another device?)" },
    };
    for (const HearingRow& row : rows) {
        SCOPED_TRACE(row.legend);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        // The listener reads time only through this lambda, which captures now by reference, so
        // the test moves the clock by assignment.
        qint64 now = 1000;
        Listener listener(pty.slavePath(), [&now] { return now; });
        ASSERT_EQ(listener.start(), Listener::State::Listening) << qPrintable(listener.verdict());
        pty.write(row.bytes);
        // For the silent row the wanted count is 0, so heard returns at once.
        ASSERT_TRUE(heard(listener, row.bytes.size()));
        // One millisecond short of kListenMs the listener must still be listening; the single
        // millisecond added next must end it.
        now += Listener::kListenMs - 1;
        listener.check();
        EXPECT_EQ(listener.state(), Listener::State::Listening);
        now += 1;
        listener.check();
        EXPECT_EQ(listener.state(), Listener::State::Done);
        EXPECT_EQ(listener.verdict().toStdString(), row.verdict);
        // Given back at once: the station can take the line now.
        int fd = -1;
        vt::SerialPort::NodeStamp node;
        QString why;
        // Taking the device lock right after the verdict shows the listener gave the line and its
        // lock back as soon as it finished.
        EXPECT_EQ(vt::portsys::LockDevice(pty.slavePath(), &fd, &node, &why), vt::portsys::LockResult::Taken);
        vt::portsys::ReleaseLock(&fd);
        // Listening is reading only, and the open raised no echo.
        EXPECT_TRUE(pty.read(0).isEmpty());
    }
}

TEST(ChooserListener, LeavesAPortInUseAloneAndSaysWhoHasIt)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    int fd = -1;
    vt::SerialPort::NodeStamp node;
    QString why;
    // The test takes the lock itself, so the listener must see the line held by this very process
    // and name it with its pid.
    ASSERT_EQ(vt::portsys::LockDevice(pty.slavePath(), &fd, &node, &why), vt::portsys::LockResult::Taken);
    Listener listener(pty.slavePath(), [] { return qint64(0); });
    EXPECT_EQ(listener.start(), Listener::State::InUse);
    EXPECT_TRUE(listener.verdict().contains(QStringLiteral("in use by chooser_test, process %1").arg(::getpid())))
        << qPrintable(listener.verdict());
    vt::portsys::ReleaseLock(&fd);

    // The adapter com4 leads to while a station runs in that folder, even while the
    // station's line is down: the station's, not opened. Other adapters are listened to.
    ProgramFolder station;
    // settings.txt naming port 4, and com4 in the station folder linked to the pty's slave.
    ASSERT_TRUE(station.writeFile(QStringLiteral("settings.txt"), "4\n"));
    ASSERT_TRUE(pty.linkAs(station.path(), 4));
    PtyPair other;
    ASSERT_TRUE(other.ok());
    for (const bool running : { false, true }) {
        SCOPED_TRACE(running ? "a station runs" : "no station runs");
        std::optional<vt::StationLock> mark;
        // The station lock lives only for this iteration: the optional releases it when the loop
        // body ends.
        if (running)
            mark.emplace(station.path());
        // The third argument is the station folder, from which the listener learns which adapter
        // is the station's.
        Listener stations(pty.slavePath(), [] { return qint64(0); }, station.path());
        Listener elsewhere(other.slavePath(), [] { return qint64(0); }, station.path());
        EXPECT_EQ(elsewhere.start(), Listener::State::Listening);
        if (!running) {
            // With no station running, its adapter is listened to like any other.
            EXPECT_EQ(stations.start(), Listener::State::Listening);
            continue;
        }
        EXPECT_EQ(stations.start(), Listener::State::InUse);
        // With the station's lock held, the verdict says it is the station's adapter and which
        // process holds it.
        EXPECT_EQ(stations.verdict(), QStringLiteral("the station's adapter, in use by chooser_test, process %1").arg(::getpid()));
    }

    // Another serial program's lock file, named after the kernel's name or after the
    // stable name it opened: the line is left as that program set it, not even opened.
    QTemporaryDir byId;
    ASSERT_TRUE(byId.isValid());
    const QString stable = byId.filePath(QStringLiteral("usb-1a86_USB_Serial-if00-port0"));
    ASSERT_TRUE(QFile::link(pty.slavePath(), stable));
    // std::exchange puts the temporary folder in place of the stable-name folders and keeps the
    // old list, so the link made above counts as a stable name.
    const QStringList realFolders = std::exchange(vt::portsys::StableNameFolders(), { byId.path() });
    // The scope guard puts the real folders back on every exit, a failed assertion included.
    const auto restoreFolders = qScopeGuard([&] { vt::portsys::StableNameFolders() = realFolders; });
    for (const QString& name : { pty.slavePath(), stable }) {
        SCOPED_TRACE(name.toStdString());
        // The lock file path for the kernel name and for the stable name are each tried; both must
        // be found.
        const QString lockFile = vt::portsys::PortLockFile(name);
        ASSERT_FALSE(lockFile.isEmpty());
        // Gone on every way out, a failed assertion's too: a lock naming process 1 would
        // keep every serial program off the line.
        const auto removeLock = qScopeGuard([&lockFile] { QFile::remove(lockFile); });
        QFile lock(lockFile);
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // A lock file naming process 1, the other program and this machine's host name.
        lock.write("1\nminicom\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        // The test opens the line itself and sets ECHO and ICANON, so any change the listener made
        // to the line's modes would show afterwards.
        const int line = ::open(QFile::encodeName(pty.slavePath()).constData(), O_RDWR | O_NOCTTY);
        termios before {};
        ::tcgetattr(line, &before);
        before.c_lflag |= ECHO | ICANON;
        ::tcsetattr(line, TCSANOW, &before);
        Listener other(pty.slavePath(), [] { return qint64(0); });
        EXPECT_EQ(other.start(), Listener::State::InUse);
        EXPECT_TRUE(other.verdict().contains(QStringLiteral("in use by minicom, process 1"))) << qPrintable(other.verdict());
        termios after {};
        ::tcgetattr(line, &after);
        ::close(line);
        // Both flags are still set: the listener left the line's settings untouched.
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
    }
}

TEST(ChooserListener, EndsWhenTheLineHangsUp)
{
    const struct {
        const char* legend;
        bool asDriver;
    } rows[] = { { "the other side closed", false }, { "hung up as a USB driver does", true } };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.legend);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        // The clock lambda always returns 0, so kListenMs never passes and the listening time
        // cannot be what ends it.
        Listener listener(pty.slavePath(), [] { return qint64(0); });
        ASSERT_EQ(listener.start(), Listener::State::Listening);
        const QByteArray one = sentence("12,3,R,0,1.0,2.0");
        pty.write(one);
        ASSERT_TRUE(heard(listener, one.size()));
        if (row.asDriver) {
            // Without the capability the driver's hang-up cannot be produced, and the case is
            // skipped instead of failed.
            if (!pty.hangUpAsDriver())
                GTEST_SKIP() << "a driver's hang-up needs CAP_SYS_ADMIN";
        } else {
            pty.closeMaster();
        }
        // The clock stands still: only the hang-up can end it. Counted in event rounds.
        for (int round = 0; round < 1000 && listener.state() == Listener::State::Listening; ++round) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        EXPECT_EQ(listener.state(), Listener::State::Done);
        // The sentence heard before the hang-up still counts in the verdict.
        EXPECT_EQ(listener.verdict().toStdString(), "carries the node network: 1 good sentence from network 12, node 3");
    }
}

TEST(ChooserListener, TakesAFloodOnlyUpToItsBound)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    Listener listener(pty.slavePath(), [] { return qint64(0); });
    ASSERT_EQ(listener.start(), Listener::State::Listening);
    // Each sentence is at least 19 bytes (a 16-byte body, '*', and CR LF), so the flood is at
    // least 1.9 times kMaxBytes.
    const QByteArray flood = sentence("12,3,R,0,1.0,2.0").repeated(int(2 * Listener::kMaxBytes / 20));
    // In pieces the listener takes in turn: the pty holds only a few KiB.
    for (qsizetype at = 0; at < flood.size(); at += 2048) {
        // Pieces of 2048 bytes; mid() gives a shorter last piece where the flood runs out.
        pty.write(flood.mid(at, 2048));
        QElapsedTimer guard;
        guard.start();
        while (!pty.waitTaken(0) && guard.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        // Each piece must be taken before the next is written, past the bound too, so the listener
        // goes on draining the line while its count stops at the bound.
        ASSERT_TRUE(pty.waitTaken(0));
    }
    // The count stops exactly at kMaxBytes however much more arrived.
    EXPECT_EQ(listener.hearing().bytes(), Listener::kMaxBytes);
}

// Opening a port raises DTR: only what is surely a serial adapter is opened unasked.
TEST(ChooserPorts, ListensUnaskedToUsbSerialAdaptersOnly)
{
    // Identity fields in the same order as the rows below; the empty third field is the serial
    // number, which this adapter lacks.
    const vt::DeviceIdentity ch340 { "1a86", "7523", "" };
    const struct {
        const char* device;
        vt::DeviceIdentity identity;
        bool unasked;
    } rows[] = {
        { "/dev/ttyUSB0", ch340, true },
        { "/dev/ttyACM0", { "2341", "0043", "" }, false },  // a board that resets on DTR
        { "/dev/ttyACM1", { "1546", "01a7", "" }, false },  // a GPS receiver
        { "/dev/ttyS0", {}, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        vt::chooser::PortEntry port;
        port.device = QString::fromLatin1(row.device);
        port.identity = row.identity;
        // Of the four rows only the ttyUSB0 port with the ch340 identity is listened to unasked.
        EXPECT_EQ(port.listenedUnasked(), row.unasked);
        // Every port not listened to unasked says why: opening it would raise DTR and RTS.
        EXPECT_EQ(port.notOpenedWhy().contains(QLatin1String("raises DTR and RTS")), !row.unasked);
    }
}

// com<N> leads to a name that fits one adapter only: by-id where a serial number sets
// it apart, else its USB socket; never a by-id name two adapters present share.
TEST(ChooserPorts, LinksANameThatFitsOneAdapterOnly)
{
    const vt::DeviceIdentity ch340 { "1a86", "7523", "" };
    const vt::DeviceIdentity ftdi { "0403", "6001", "A9X2" };
    const QString byId = QStringLiteral("/dev/serial/by-id/usb-x-if00-port0");
    const QString byPath = QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    const struct {
        const char* legend;
        vt::DeviceIdentity identity;
        QString stable, socket;
        bool twoPresent;  // another adapter with the same ids and serial is plugged in
        QString target;
        const char* note;
    } rows[] = {
        { "a serial number of its own: by-id", ftdi, byId, byPath, false, byId, "" },
        { "no serial number: its socket", ch340, byId, byPath, false, byPath, "must stay in that USB socket" },
        { "two of a model with one serial: their sockets", ftdi, byId, byPath, true, byPath, "USB socket" },
        { "two without serial, no socket name: refused", ch340, byId, {}, true, {}, "whichever was plugged in last" },
        { "the one of its model, no socket name: by-id", ch340, byId, {}, false, byId, "" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.legend);
        // One port, or two with the same identity when a twin is plugged in; only the first gets a
        // stable and a socket name.
        QList<vt::chooser::PortEntry> ports(row.twoPresent ? 2 : 1);
        for (qsizetype i = 0; i < ports.size(); ++i) {
            ports[i].device = QStringLiteral("/dev/ttyUSB%1").arg(i);
            ports[i].identity = row.identity;
        }
        ports[0].stableName = row.stable;
        ports[0].socketName = row.socket;
        // Shared identities are marked across the whole list before link() is asked, since a by-id
        // name is refused when another present port shares it.
        vt::chooser::MarkSharedIdentities(ports);
        const auto link = ports[0].link();
        EXPECT_EQ(link.target, row.target);
        EXPECT_TRUE(link.note.contains(QLatin1String(row.note))) << qPrintable(link.note);
        // An empty note in the row means no note at all; *row.note tests the first character.
        EXPECT_EQ(link.note.isEmpty(), !*row.note) << qPrintable(link.note);
    }
}

struct ChoiceRow {
    const char* legend;
    QByteArray settings;  // settings.txt before; null for none
    const char* oldLink;  // com3 before, or nullptr
    QByteArray settingsAfter;
    bool asks;            // the operator is told what is replaced first
};

TEST(ChooserChoice, LinksThePortTheSettingNames)
{
    const QString target = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    const ChoiceRow rows[] = {
        { "port 3, no link yet", "3\r\nnote\r\n", nullptr, "3\r\nnote\r\n", false },
        { "port 5 with blanks: com5 is made", " 5 \nrest", nullptr, " 5 \nrest", false },
        { "a link to another adapter is replaced", "3\n", "/dev/ttyUSB7", "3\n", true },
        { "a link already there is kept as it is", "3\n", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0",
          "3\n", false },
        { "no settings.txt: port 3", QByteArray(), nullptr, "3\n", false },
        { "a first line that is no number: port 3, the rest kept", "COM3\r\nnote\r\n", nullptr, "3\r\nnote\r\n", true },
        { "port 0 names no port: port 3", "0\r\n", nullptr, "3\r\n", true },
    };
    for (const ChoiceRow& row : rows) {
        SCOPED_TRACE(row.legend);
        ProgramFolder dir;
        if (!row.settings.isNull()) {
            ASSERT_TRUE(dir.writeFile(QStringLiteral("settings.txt"), row.settings));
        }
        // Only the row whose first line is " 5" names port 5; every other row, including those
        // with no usable number, ends at port 3.
        const int n = row.settings.startsWith(" 5") ? 5 : 3;
        const QString link = dir.file(QStringLiteral("com%1").arg(n));
        if (row.oldLink) {
            ASSERT_TRUE(QFile::link(QString::fromLatin1(row.oldLink), link));
        }
        // The setting is read before writing, so WouldReplace judges the folder as the operator
        // found it.
        const auto before = vt::chooser::ReadSetting(dir.path());
        // Asking is expected when an existing link leads elsewhere or the first line had to be
        // replaced with 3.
        EXPECT_EQ(vt::chooser::WouldReplace(before, target), row.asks);
        QString said;
        QString error;
        ASSERT_TRUE(vt::chooser::WriteChoice(dir.path(), target, &said, &error)) << qPrintable(error);
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
        // A first line that is no number or names port 0 becomes "3"; other lines are kept with
        // their own line endings, and a missing file is written as "3\n".
        EXPECT_EQ(dir.readFile(QStringLiteral("settings.txt")), row.settingsAfter);
        EXPECT_TRUE(said.contains(QStringLiteral("Now: settings.txt names port %1, and com%1 leads to %2").arg(n).arg(target)))
            << qPrintable(said);
        if (row.oldLink) {
            EXPECT_TRUE(said.contains(QString::fromLatin1(row.oldLink))) << qPrintable(said);
        }
        // The target does not exist on the test machine, so the written setting does not lead to a
        // present port.
        EXPECT_FALSE(vt::chooser::LeadsToPort(vt::chooser::ReadSetting(dir.path())));  // the adapter is not here
    }
}

TEST(ChooserChoice, LeavesAFileNamedLikeTheLinkAlone)
{
    ProgramFolder dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("settings.txt"), "3\n"));
    ASSERT_TRUE(dir.writeFile(QStringLiteral("com3"), "mine"));
    QString said;
    QString error;
    // A regular file named com3 is not replaced by a link: writing fails, names the cause and
    // leaves the file's content as it was.
    EXPECT_FALSE(vt::chooser::WriteChoice(dir.path(), QStringLiteral("/dev/ttyUSB0"), &said, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is a file, not a link")));
    EXPECT_EQ(dir.readFile(QStringLiteral("com3")), "mine");
}

TEST(ChooserChoice, ChecksWhereThePortLeads)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ProgramFolder dir;
    ASSERT_TRUE(dir.writeFile(QStringLiteral("settings.txt"), "4\n"));
    // com4 is linked to the pty's slave, a device that exists, so the setting leads to a port.
    ASSERT_TRUE(pty.linkAs(dir.path(), 4));
    EXPECT_TRUE(vt::chooser::LeadsToPort(vt::chooser::ReadSetting(dir.path())));
    // QFile::link does not overwrite an existing name, so the old link is removed first.
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("com4"))));
    // A link to a by-id name that does not exist must count as not leading to a port.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/serial/by-id/gone"), dir.file(QStringLiteral("com4"))));
    EXPECT_FALSE(vt::chooser::LeadsToPort(vt::chooser::ReadSetting(dir.path())));
}

} // namespace
