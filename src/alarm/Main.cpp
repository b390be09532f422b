#include "Main.h"

#include "alarm/AlarmReception.h"
#include "ui_Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

namespace vorlen {

TMainForm* MainForm = nullptr;
bool firstPaint = true;

TMainForm::TMainForm(quint16 port, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TMainForm>())
{
    ui->setupUi(this);
    setFixedSize(size());

    menu_ = new QMenu(this);
    Histricodeeventos1 = menu_->addAction(QStringLiteral("&Histórico de eventos"));
    miSair = menu_->addAction(QStringLiteral("&Sair"));
    miSair->setStatusTip(QStringLiteral("Fecha o programa de vorlen."));
    menu_->setDefaultAction(Histricodeeventos1);
    connect(Histricodeeventos1, &QAction::triggered, this, &TMainForm::Histricodeeventos1Click);
    connect(miSair, &QAction::triggered, this, &TMainForm::miSairClick);

    // The icon is in the notification area before the listener opens.
    tray_ = new QSystemTrayIcon(QGuiApplication::windowIcon(), this);
    tray_->setToolTip(QStringLiteral("Vorlen"));
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            trayDblClick();
    });
    tray_->show();

    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    handOver_ = std::make_unique<AlarmHandOver>(this, [this](const Alarm& a) { ShowAlarm(a); });
    udpServer_ =
        std::make_unique<UdpServer>([this](QByteArrayView data, const SocketBinding& binding) {
            UDPReceivePacket(data, binding);
        });
    udpServer_->open(port);
}

TMainForm::~TMainForm()
{
    endHandOvers();
    udpServer_.reset();
    handOver_.reset();
}

void TMainForm::endHandOvers()
{
    if (handOver_)
        handOver_->close();
}

void TMainForm::UDPReceivePacket(QByteArrayView data, const SocketBinding& binding)
{
    ReceiveAlarmPacket(data, binding, [this](const Alarm& alarm) { handOver_->deliver(alarm); });
}

void TMainForm::ShowAlarm(const Alarm& alarm)
{
    presented_.append(alarm);
    emit alarmPresented();
}

void TMainForm::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    FormPaint();
}

void TMainForm::FormPaint()
{
    if (!firstPaint)
        return;
    firstPaint = false;
    // Hidden once this paint is over; alarms are carried out only from then on, so an alarm
    // that came in during start-up stays on screen.
    QMetaObject::invokeMethod(
        this,
        [this] {
            hide();
            handOver_->open();
        },
        Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (!CanClose)
        event->ignore();
}

void TMainForm::FormCloseQuery(bool& CanClose)
{
    CanClose = false;
}

void TMainForm::trayDblClick() {}

void TMainForm::Histricodeeventos1Click() {}

void TMainForm::miSairClick()
{
    tray_->hide();
    QCoreApplication::exit(0);
}

} // namespace vorlen
