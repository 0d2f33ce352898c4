// SPDX-License-Identifier: GPL-3.0-or-later
// ventholm-nodesim: plays the node network on a pseudo-terminal so the station can be
// run and tested without hardware. The station opens <folder>/com<N>.
#include "Console.h"
#include "Options.h"
#include "Simulator.h"
#include "shared/TermSignals.h"

#include <QCoreApplication>

using namespace nodesim;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ventholm-nodesim"));
    Options o;
    if (const int rc = ParseOptions(app.arguments(), &o); rc >= 0)
        return rc;

    // Signals end the event loop, so the link is removed on the way out.
    if (!vt::CallOnTerminationSignals([] { QCoreApplication::exit(0); })) {
        Warn(QStringLiteral("cannot make the signal pipe"));
        return 1;
    }

    Simulator sim(o);
    QString error;
    if (!sim.start(&error)) {
        Warn(error);
        return 1;
    }
    return app.exec();
}
