// SPDX-License-Identifier: GPL-3.0-or-later
#include "Console.h"

#include <cstdio>

namespace nodesim {

void PrintLine(const QByteArray& line)
{
    // Writes by size rather than as a C string, so a line holding a NUL byte still goes out whole.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Warn(const QString& text)
{
    std::fprintf(stderr, "ventholm-nodesim: %s\n", qPrintable(text));
}

} // namespace nodesim
