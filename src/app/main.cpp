// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frmMain.h"
#include "link/StationLock.h"
#include "shared/TermSignals.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ventholm"));
    // settings.txt and log.txt live beside the executable.
    frmMain window(QCoreApplication::applicationDirPath());
    // Before the port opens: the chooser leaves the adapter of a running station alone.
    const vt::StationLock running(QCoreApplication::applicationDirPath());
    const QString error = window.Form_Load();
    if (!error.isEmpty()) {
        window.ShowMessage(error);
        return 1;
    }
    // A session ended from the terminal or by logging out keeps what it received.
    vt::CallOnTerminationSignals([&window] { window.Shutdown(); });
    // Windows ends a session (log-off, shut-down) with WM_ENDSESSION: Qt emits
    // aboutToQuit for it, and Windows ends the process right after.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &window, [&window] { window.Shutdown(); });
    window.show();
    return app.exec();
}
