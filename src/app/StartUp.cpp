// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frmMain.h"

#include "link/PortSetting.h"
#include "link/SerialPort.h"

#include <QRadioButton>
#include <QTimer>

QString frmMain::Form_Load()
{
    QString error;
    if (!vt::ReadPortNumber(m_programDir + QStringLiteral("/settings.txt"), &PortNumber, &error))
        return error;
    if (PortNumber < -32768 || PortNumber > 32767)
        return QStringLiteral("The port number %1 is outside the range -32768 to 32767.").arg(PortNumber);
    MSComm1->setCommPort(PortNumber);
    if (!MSComm1->setPortOpen(true, &error))
        return error;
    MSComm1->discardInput();
    DatumNodeId = kNoDatumNode;
    // Clearing an option is no selection: no handler runs and nothing is sent.
    for (QRadioButton* o : { optUnitsMetric, optUnitsImperial }) {
        o->setAutoExclusive(false);
        o->setChecked(false);
        o->setAutoExclusive(true);
    }
    // Only now: a failed start-up must not tick behind its message box.
    Timer1->start();
    return {};
}
