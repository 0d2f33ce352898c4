// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the simulator says: its lines on stdout (the link it made, the commands heard),
// its complaints on stderr.
#include <QByteArray>
#include <QString>

namespace nodesim {

// One line on stdout, flushed at once: a test reading it must see each line as it comes.
void PrintLine(const QByteArray& line);
// "ventholm-nodesim: text" on stderr.
void Warn(const QString& text);

} // namespace nodesim
