// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChooserWindow.h"

#include "Choice.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>

namespace vt::chooser {

namespace {
// What it carries comes right after the port: it is what the operator chooses by.
enum Column { ColPort, ColCarries, ColAdapter, ColUsb, ColStable, ColCount };

// Joins the description, the manufacturer when it differs from the description, and "built-in
// port" for a non-USB port; a description and manufacturer both "X" give just "X".
QString adapterText(const PortEntry& p)
{
    QStringList parts;
    if (!p.description.isEmpty())
        parts << p.description;
    if (!p.manufacturer.isEmpty() && p.manufacturer != p.description)
        parts << p.manufacturer;
    if (!p.usb())
        parts << QStringLiteral("built-in port");
    return parts.join(QStringLiteral(", "));
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Port names and descriptions come from devices: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // Selectable for copying, but no stop for the Tab key.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The list of ports, one row each, its columns as Column numbers them.
QTreeWidget* newPortList(QWidget* parent)
{
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(ColCount);
    list->setHeaderLabels({ QStringLiteral("Port"), QStringLiteral("What it carries"), QStringLiteral("Adapter"),
                            QStringLiteral("USB id, serial"), QStringLiteral("Stable name") });
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(true);
    list->setAccessibleName(QStringLiteral("Serial ports"));
    list->setAccessibleDescription(QStringLiteral("Each serial port with its adapter and what it carries"));
    return list;
}

// Each note goes to stderr with the tool's prefix and is flushed at once, so it shows as it
// happens even when stderr is redirected.
void note(const QString& text)
{
    std::fprintf(stderr, "ventholm-chooser: %s\n", qPrintable(text));
    std::fflush(stderr);
}
} // namespace

ChooserWindow::ChooserWindow(QString stationDir, Lister lister, QWidget* parent)
    : QWidget(parent)
    , m_dir(std::move(stationDir))
    , m_lister(std::move(lister))
{
    setWindowTitle(QStringLiteral("Ventholm: choose the adapter"));
    // The clock runs from construction; each Listener reads its elapsed time through the lambda
    // given in listen().
    m_clock.start();

    lblIntro = plainLabel(QStringLiteral(
        "Plug in the serial adapter of the node network. Each USB adapter is listened to for a few seconds, "
        "without sending it anything (opening a port raises its DTR and RTS lines); the one that carries the "
        "network is chosen. Built-in and ttyACM ports are not opened unless you press Listen, as DTR rising "
        "resets some boards."), this);

    lstPorts = newPortList(this);
    auto* lblPorts = new QLabel(QStringLiteral("Serial &ports:"), this);
    lblPorts->setBuddy(lstPorts);

    lblSetting = plainLabel(QString(), this);
    lblSetting->setAccessibleName(QStringLiteral("Station's setting"));
    lblStatus = plainLabel(QString(), this);
    lblStatus->setAccessibleName(QStringLiteral("Status"));

    auto* buttons = new QDialogButtonBox(this);
    cmdListen = buttons->addButton(QStringLiteral("&Listen again"), QDialogButtonBox::ActionRole);
    cmdUse = buttons->addButton(QStringLiteral("&Use this adapter"), QDialogButtonBox::AcceptRole);
    cmdClose = buttons->addButton(QStringLiteral("&Close"), QDialogButtonBox::RejectRole);
    cmdListen->setAccessibleDescription(QStringLiteral("Listens to the selected port for a few seconds"));
    cmdUse->setAccessibleDescription(QStringLiteral("Makes the selected port the station's serial port"));
    cmdUse->setDefault(true);
    // Use and Listen stay off until a row is selected; selectionChanged turns them on.
    cmdUse->setEnabled(false);
    cmdListen->setEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblIntro);
    layout->addWidget(lblPorts);
    layout->addWidget(lstPorts, 1);
    layout->addWidget(lblSetting);
    layout->addWidget(lblStatus);
    layout->addWidget(buttons);
    resize(860, 360);
    // The keyboard starts on the list: arrows choose, Enter uses, Escape closes.
    lstPorts->setFocus();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // The timer must exist before connectControls, which connects its timeout; it is started only
    // once the window is shown.
    m_look = new QTimer(this);
    m_look->setInterval(1000);
    connectControls();
    lblSetting->setText(QStringLiteral("Now: %1.").arg(Describe(ReadSetting(m_dir))));
}

void ChooserWindow::connectControls()
{
    connect(m_look, &QTimer::timeout, this, &ChooserWindow::look);
    connect(lstPorts, &QTreeWidget::itemSelectionChanged, this, &ChooserWindow::selectionChanged);
    // Activating a row, by double-click or Enter, uses it as the Use button does.
    connect(lstPorts, &QTreeWidget::itemActivated, this, [this] { use(); });
    connect(cmdListen, &QPushButton::clicked, this, [this] {
        if (Row* row = selected())
            listen(row->port.device);
    });
    connect(cmdUse, &QPushButton::clicked, this, &ChooserWindow::use);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
}

ChooserWindow::~ChooserWindow() = default;

void ChooserWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One look at once on showing, then one each second; hideEvent stops the timer so a hidden
    // window lists nothing.
    look();
    m_look->start();
}

void ChooserWindow::hideEvent(QHideEvent* event)
{
    m_look->stop();
    QWidget::hideEvent(event);
}

void ChooserWindow::look()
{
    // The full list costs a walk through udev's database: taken only when a tty came or
    // went, and a few times after, while udev fills in the adapter's ids and names.
    const QByteArray stamp = TtyDevicesStamp();
    // An empty stamp, or one that changed, resets the count, so ports are listed on this tick and
    // the next ones until kUdevLooks looks are spent; an empty stamp therefore keeps listing every
    // second.
    if (stamp.isEmpty() || stamp != m_ttyStamp) {
        m_ttyStamp = stamp;
        m_looksLeft = kUdevLooks;
    }
    if (m_looksLeft == 0)
        return;
    --m_looksLeft;
    const QList<PortEntry> ports = m_lister();
    QSet<QString> present;
    for (const PortEntry& port : ports) {
        present.insert(port.device);
        auto it = m_rows.find(port.device);
        // Another adapter at the same device name is a new port.
        if (it != m_rows.end() && it->port.identity != port.identity) {
            delete it->listener;
            delete it->item;
            m_rows.erase(it);
            it = m_rows.end();
        }
        if (it != m_rows.end()) {
            // udev's stable name may come a moment after the device.
            if (it->port != port) {
                it->port = port;
                showRow(*it);
            }
            continue;
        }
        Row row;
        row.port = port;
        row.item = new QTreeWidgetItem(lstPorts);
        // The row goes into m_rows before listen(), which finds it there by device; showRow works
        // on the local copy, whose item pointer is the same.
        m_rows.insert(port.device, row);
        note(QStringLiteral("found %1 (%2)").arg(port.settingName(), adapterText(port)));
        showRow(row);
        // Ports fit to be listened to unasked are opened at once; the rest wait for the Listen
        // button.
        if (port.listenedUnasked())
            listen(port.device);
    }
    // Any row whose device is missing from this listing loses its listener and item and is erased;
    // erase returns the next iterator.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        note(QStringLiteral("gone %1").arg(it->port.settingName()));
        delete it->listener;
        delete it->item;
        it = m_rows.erase(it);
    }
    chooseDefault();
    selectionChanged();
}

void ChooserWindow::listen(const QString& device)
{
    auto it = m_rows.find(device);
    if (it == m_rows.end())
        return;
    // Any earlier listener is replaced, and heardNetwork is reset so hearing the network is noted
    // again.
    delete it->listener;
    it->heardNetwork = false;
    it->listener = new Listener(device, [this] { return m_clock.elapsed(); }, m_dir, this);
    // The handler captures the device name, not the iterator, and looks the row up on each signal,
    // since rows may be erased or moved in m_rows between signals.
    connect(it->listener, &Listener::changed, this, [this, device] {
        const auto row = m_rows.find(device);
        if (row == m_rows.end())
            return;
        showRow(*row);
        // The first good sentence already tells; the count comes when the listening ends.
        if (row->listener->state() == Listener::State::Done
            || (!row->heardNetwork && row->listener->hearing().carriesNetwork()))
            note(QStringLiteral("%1: %2").arg(row->port.settingName(), row->listener->verdict()));
        // Updated after the note, so the note is written when hearing first turns on, and again
        // only after it has turned off.
        row->heardNetwork = row->listener->hearing().carriesNetwork();
        chooseDefault();
    });
    it->listener->start();
    // A listener no longer Listening right after start has its verdict noted here at once.
    if (it->listener->state() != Listener::State::Listening)
        note(QStringLiteral("%1: %2").arg(it->port.settingName(), it->listener->verdict()));
    showRow(*it);
}

void ChooserWindow::showRow(const Row& row)
{
    const PortEntry& p = row.port;
    row.item->setText(ColPort, p.device);
    row.item->setText(ColStable, p.stableName);
    row.item->setText(ColAdapter, adapterText(p));
    row.item->setText(ColUsb, p.identity.text());
    // The Carries column shows the listener's verdict, or, with none yet, either that the port
    // waits to be heard or why it was not opened.
    QString carries = row.listener ? row.listener->verdict() : QString();
    if (carries.isEmpty())
        carries = p.listenedUnasked() ? QStringLiteral("not listened to yet")
                                      : QStringLiteral("not opened: %1; press Listen to hear it").arg(p.notOpenedWhy());
    row.item->setText(ColCarries, carries);
    for (int c = 0; c < ColCount; ++c)
        lstPorts->resizeColumnToContents(c);
}

void ChooserWindow::chooseDefault()
{
    // Once the operator picked a row, it stays; otherwise the first row, in m_rows' iteration
    // order, whose listener hears the network is selected.
    if (m_picked)
        return;
    for (const Row& row : std::as_const(m_rows)) {
        if (row.listener && row.listener->hearing().carriesNetwork()) {
            if (!row.item->isSelected()) {
                // Signals are blocked so this selection is not taken for the operator's;
                // selectionChanged is then called directly, with no sender, leaving m_picked as it
                // is.
                QSignalBlocker quiet(lstPorts);
                lstPorts->setCurrentItem(row.item);
            }
            selectionChanged();
            return;
        }
    }
}

ChooserWindow::Row* ChooserWindow::selected()
{
    const QTreeWidgetItem* item = lstPorts->currentItem();
    for (Row& row : m_rows) {
        // The current item counts only when it is also selected; otherwise there is no selected
        // row.
        if (item && row.item == item && item->isSelected())
            return &row;
    }
    return nullptr;
}

void ChooserWindow::selectionChanged()
{
    if (lstPorts->signalsBlocked())
        return;
    // Picking a row that carries the network leaves m_picked false, so the chooser may still move
    // the selection to the network.
    Row* row = selected();
    // A selection the operator made holds; one the chooser made follows the network.
    if (sender() == lstPorts && row)
        m_picked = !(row->listener && row->listener->hearing().carriesNetwork());
    cmdUse->setEnabled(row != nullptr);
    cmdListen->setEnabled(row != nullptr);
    // A port not listened to unasked and never opened offers "Listen to this port"; any other,
    // "Listen again".
    cmdListen->setText(row && !row->port.listenedUnasked() && !row->listener ? QStringLiteral("&Listen to this port")
                                                                 : QStringLiteral("&Listen again"));
    // With nothing selected, the status tells whether any port is there; outside Windows a note on
    // the port's link takes the place of the plain Selected line.
    if (!row)
        lblStatus->setText(m_rows.isEmpty() ? QStringLiteral("No serial port yet: plug the adapter in.")
                                            : QStringLiteral("Select the port to use."));
    else if (!PortsAreComNames() && !row->port.link().note.isEmpty())
        lblStatus->setText(row->port.link().note + QLatin1Char('.'));
    else
        lblStatus->setText(QStringLiteral("Selected: %1").arg(row->port.settingName()));
}

void ChooserWindow::use()
{
    Row* row = selected();
    if (!row)
        return;
    // Windows names the port by its COM name; elsewhere the link leads to a name that
    // fits this adapter only.
    const QString name = PortsAreComNames() ? row->port.device : row->port.link().target;
    // An empty name shows the link's note and writes nothing.
    if (name.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("Nothing was changed: %1.").arg(row->port.link().note), QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    const Setting before = ReadSetting(m_dir);
    // Replacing a different link or an unreadable first line is asked first; No leaves everything
    // as it was.
    if (WouldReplace(before, name)) {
        QMessageBox ask(QMessageBox::Question, windowTitle(),
                        QStringLiteral("Now %1.\n\nUse %2 instead?").arg(Describe(before), name),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.setTextFormat(Qt::PlainText);
        if (ask.exec() != QMessageBox::Yes)
            return;
    }
    QString said;
    QString error;
    // WriteChoice reads the setting again itself, so its said covers the state just before
    // writing.
    if (!WriteChoice(m_dir, name, &said, &error)) {
        QMessageBox box(QMessageBox::Warning, windowTitle(), QStringLiteral("Nothing was changed: %1.").arg(error),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    note(said);
    m_chose = true;
    QMessageBox done(QMessageBox::Information, windowTitle(),
                     said + QStringLiteral("\n\nThe station uses it from its next start."), QMessageBox::Ok, this);
    done.setTextFormat(Qt::PlainText);
    done.exec();
    // The window closes only after a successful write and the operator's OK.
    close();
}

} // namespace vt::chooser
