// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulator's command line.
#include "NodeNetwork.h"

#include <QString>
#include <QStringList>

namespace nodesim {

struct Options {
    QString folder = QStringLiteral(".");
    int port = 1;
    double rate = 1.0;
    Role role = Role::Rover;
    quint32 seed = 0;
    bool imperial = false;
    QString replay;
    double speed = 1.0;
    bool loop = false;
    double badChecks = 0.0;
    bool split = false;
    bool stray = false;
    int garbageBurst = 0;
    double dropLink = 0.0;
    bool flood = false;
    double autoAdjust = 0.0;
    QString trace;
};

// Parses the command line into *o; returns -1 to go on, else the exit code (0 after
// --help, 2 for a bad command line, said on stderr).
int ParseOptions(const QStringList& args, Options* o);

} // namespace nodesim
