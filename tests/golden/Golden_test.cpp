// SPDX-License-Identifier: GPL-3.0-or-later
// The golden set: each NAME.line in this folder holds bytes as a node sends them, faults
// and all; NAME.log the log lines the station must write for them, and NAME.csv the
// table the log tool must make of that log. The real station plays against a
// pseudo-terminal, and the real tool reads what it logged. Stamps and table times are
// the moment of the run, so both files hold a placeholder there instead.
//
// A new case is a NAME.line; VENTHOLM_GOLDEN_UPDATE=1 writes its .log and .csv, to be
// read through before they are committed.
#include "e2e/E2eProcesses.h"
#include "record/LogLine.h"

#include <QDirIterator>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr int kPort = 3;
const QByteArray kStamp = "<stamp>";
const QByteArray kTime = "<time>";

// Told apart from every case's sentences, so its lines can be taken out of the log.
const QByteArray kProbeBody = "PROBE";

QStringList cases()
{
    QStringList names;
    QDirIterator it(QStringLiteral(GOLDEN_DIR), { QStringLiteral("*.line") }, QDir::Files);
    while (it.hasNext())
        names << QFileInfo(it.next()).completeBaseName();
    names.sort();
    return names;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()) << path.toStdString();
}

// The pieces the node's bytes are written in, in turn, each read by the station before
// the next: lines come split across reads at many places, and some in one read.
const int kPieces[] = { 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597, 2584, 4181 };

class Golden : public ::testing::TestWithParam<QString> {};

TEST_P(Golden, LineGivesItsLogAndTable)
{
    const QString name = GetParam();
    const QString base = QStringLiteral(GOLDEN_DIR "/") + name;
    const QByteArray sent = readFile(base + QStringLiteral(".line"));
    ASSERT_FALSE(sent.isEmpty()) << "empty case";

    e2e::StationRun station;
    PtyPair pty;
    QString why;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(station.install(&why)) << why.toStdString();
    ASSERT_TRUE(station.writeFile(QStringLiteral("settings.txt"), QByteArray::number(kPort) + "\r\n"));
    ASSERT_TRUE(pty.linkAs(station.folder(), kPort));
    ASSERT_TRUE(station.start({ QStringLiteral("QT_QPA_PLATFORM=offscreen") }, &why)) << why.toStdString();

    // Start-up drops what waits on the line; a probe sentence logged says the station reads.
    const QByteArray probe = kProbeBody + '*' + vt::ChecksumText(kProbeBody) + '\r';
    ASSERT_TRUE(e2e::WaitUntil(
        [&] {
            pty.write(probe);
            pty.read(0);
            return readFile(station.file(QStringLiteral("log.txt"))).contains(kProbeBody);
        },
        30000, 50))
        << "the station never logged a probe";

    int piece = 0;
    for (qsizetype at = 0; at < sent.size(); at += kPieces[piece++ % std::size(kPieces)]) {
        pty.write(sent.mid(at, kPieces[piece % std::size(kPieces)]));
        ASSERT_TRUE(pty.waitTaken(10000)) << "the station stopped reading";
        pty.read(0);  // the pings it sends
    }
    // The close logs what is still on its way, and ends the station with status 0.
    EXPECT_EQ(e2e::EndProcess(station.process(), SIGTERM, 10000), 0);

    const vt::LogForm form = vt::LogFormOf(QLocale::system());
    QByteArray log, logged;
    for (const QByteArray& line : station.logLines()) {
        if (line.contains(',' + kProbeBody + '*'))
            continue;
        log += line;
        logged += kStamp + line.sliced(vt::LogLineStamp(form, line).size());
    }
    const QString logPath = station.file(QStringLiteral("golden.txt")), csvPath = station.file(QStringLiteral("golden.csv"));
    writeFile(logPath, log);
    QProcess tool;
    tool.start(QStringLiteral(LOGPLOT_PATH), { QStringLiteral("--csv"), logPath, csvPath });
    ASSERT_TRUE(tool.waitForFinished(30000));
    QByteArray table;
    for (const QByteArray& row : readFile(csvPath).split('\n')) {
        if (row.isEmpty())
            continue;
        // The header stays; a row's first column is the moment the station logged it.
        const qsizetype comma = row.indexOf(',');
        table += (table.isEmpty() || comma < 0 ? row : kTime + row.sliced(comma)) + '\n';
    }
    if (log.isEmpty())
        table.clear();  // the tool writes no table of an empty log

    if (qEnvironmentVariableIsSet("VENTHOLM_GOLDEN_UPDATE")) {
        writeFile(base + QStringLiteral(".log"), logged);
        writeFile(base + QStringLiteral(".csv"), table);
        GTEST_SKIP() << "wrote " << name.toStdString() << ".log and .csv";
    }
    EXPECT_EQ(logged, readFile(base + QStringLiteral(".log")));
    EXPECT_EQ(table, readFile(base + QStringLiteral(".csv")));
}

INSTANTIATE_TEST_SUITE_P(Captures, Golden, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = info.param.toStdString();
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

} // namespace
