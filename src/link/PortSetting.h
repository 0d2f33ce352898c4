// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station's one setting: the serial port number on the first line of settings.txt.
// The station reads it at start; the adapter chooser reads and writes it by the same rule.
#include <QByteArrayView>
#include <QString>

namespace vt {

// The link com<N> in the station's folder, which leads to port N's device elsewhere
// than on Windows.
QString ComLinkPath(const QString& dir, int portNumber);

// Where the first line of a settings file ends: at its first carriage return or line
// feed, or at the end of the text.
qsizetype FirstLineEnd(QByteArrayView text);

// The port number from the first line of the settings file at path: a decimal number
// with blanks around it, a fraction taken half to even. False, with the reason in
// *error, when the file cannot be read or its first line is no such number.
bool ReadPortNumber(const QString& path, qint32* number, QString* error);

} // namespace vt
