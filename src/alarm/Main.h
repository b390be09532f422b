#pragma once

#include "alarm/AlarmDatagram.h"
#include "alarm/AlarmHandOver.h"
#include "alarm/AlarmSound.h"
#include "alarm/UdpServer.h"

#include <QWidget>
#include <memory>

class QAction;
class QIcon;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace Ui {
class TMainForm;
}

namespace vorlen {

// The alarm window, which is also the program's main window. It owns the tray icon and its
// menu, the UDP listener, the alarm sound and the flashing timer.
class TMainForm : public QWidget
{
    Q_OBJECT

public:
    // Opens the listener on `port` as the last step; throws vorlen::Error when it cannot.
    explicit TMainForm(quint16 port = datagram::port, QWidget* parent = nullptr);
    ~TMainForm() override;

    void ShowAlarm(const Alarm& alarm);

    // MAINICON: the application's icon at all its sizes.
    static QIcon applicationIcon();

    // The message loop has ended: pending and later hand-overs are given up.
    void endHandOvers();

    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* menu() const { return menu_; }
    QTimer* timerCor() const { return timerCor_; }
    AlarmSound* player() const { return player_; }
    Ui::TMainForm* form() const { return ui.get(); }
    QColor color() const;

    void timerCorTimer();
    void btSilenciarClick();
    void btFecharClick();
    const UdpServer& listener() const { return *udpServer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setColor(const QColor& color);
    void UDPReceivePacket(QByteArrayView data, const SocketBinding& binding);
    void FormPaint();
    void FormCloseQuery(bool& CanClose);
    void trayDblClick();
    void Histricodeeventos1Click();
    void miSairClick();

    std::unique_ptr<Ui::TMainForm> ui;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* Histricodeeventos1 = nullptr;
    QAction* miSair = nullptr;
    QTimer* timerCor_ = nullptr;
    AlarmSound* player_ = nullptr;
    // Declared last so that they go first: no hand-over can reach a half-destroyed window.
    std::unique_ptr<AlarmHandOver> handOver_;
    std::unique_ptr<UdpServer> udpServer_;
};

// The alarm window, from its creation until the end of the process.
extern TMainForm* MainForm;

// Cleared by the alarm window's first paint, which hides the window again.
extern bool firstPaint;

} // namespace vorlen
