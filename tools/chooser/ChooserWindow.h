// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chooser's window: every serial port, what each USB adapter carries, and the
// button that makes the chosen one the station's port. It looks for ports about once
// a second while it is shown, and never while it is hidden.
#include "Listener.h"
#include "PortList.h"

#include <QElapsedTimer>
#include <QMap>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace vt::chooser {

class ChooserWindow : public QWidget {
    Q_OBJECT
public:
    using Lister = std::function<QList<PortEntry>()>;
    explicit ChooserWindow(QString stationDir, Lister lister = ListPorts, QWidget* parent = nullptr);
    ~ChooserWindow() override;

    // Whether a choice was written before the window closed.
    bool chose() const { return m_chose; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Row {
        PortEntry port;
        QTreeWidgetItem* item = nullptr;
        Listener* listener = nullptr;
        bool heardNetwork = false;  // said so on standard error
    };
    void connectControls();
    void look();
    void listen(const QString& device);
    void showRow(const Row& row);
    void chooseDefault();
    void selectionChanged();
    void use();
    Row* selected();

    QString m_dir;
    Lister m_lister;
    QElapsedTimer m_clock;
    QMap<QString, Row> m_rows;
    QByteArray m_ttyStamp;
    int m_looksLeft = 0;    // full looks still due after the system's ttys changed
    bool m_picked = false;  // the operator chose a row: the default no longer moves
    bool m_chose = false;

    QLabel* lblIntro;
    QTreeWidget* lstPorts;
    QLabel* lblSetting;
    QLabel* lblStatus;
    QPushButton* cmdListen;
    QPushButton* cmdUse;
    QPushButton* cmdClose;
    QTimer* m_look;
};

} // namespace vt::chooser
