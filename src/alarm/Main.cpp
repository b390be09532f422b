#include "Main.h"

#include "ResourcePaths.h"
#include "alarm/AlarmReception.h"
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "eventlog/DB.h"
#include "history/HistoricoForm.h"
#include "ui_Main.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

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
    // Qt paints every window into a back buffer first, so the colour change does not flicker.
    setColor(Qt::red);
    // The static text sizes itself to its caption, as the substituted font may be wider.
    ui->StaticText1->adjustSize();
    ui->imgAtencao->setPixmap(QPixmap(QString::fromLatin1(resource::warningPicture)));

    QHeaderView* header = ui->listaAtivos->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->resizeSection(0, 120);
    header->resizeSection(1, 100);
    header->resizeSection(2, 200);
    // The selection shows only while the list has the focus.
    QPalette listPalette = ui->listaAtivos->palette();
    listPalette.setColor(QPalette::Inactive, QPalette::Highlight,
                         listPalette.color(QPalette::Inactive, QPalette::Base));
    listPalette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         listPalette.color(QPalette::Inactive, QPalette::Text));
    ui->listaAtivos->setPalette(listPalette);

    timerCor_ = new QTimer(this);
    timerCor_->setInterval(1000);
    connect(timerCor_, &QTimer::timeout, this, &TMainForm::timerCorTimer);

    connect(ui->btSilenciar, &QPushButton::clicked, this, &TMainForm::btSilenciarClick);
    connect(ui->btFechar, &QPushButton::clicked, this, &TMainForm::btFecharClick);

    menu_ = new QMenu(this);
    Histricodeeventos1 = menu_->addAction(QStringLiteral("&Histórico de eventos"));
    miSair = menu_->addAction(QStringLiteral("&Sair"));
    miSair->setStatusTip(QStringLiteral("Fecha o programa de vorlen."));
    menu_->setDefaultAction(Histricodeeventos1);
    connect(Histricodeeventos1, &QAction::triggered, this, &TMainForm::Histricodeeventos1Click);
    connect(miSair, &QAction::triggered, this, &TMainForm::miSairClick);

    // The icon is in the notification area before the listener opens.
    tray_ = new QSystemTrayIcon(applicationIcon(), this);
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
    // Only once the listener is open: a window whose construction fails must not take an audio
    // stream down with it, since closing one runs the event loop.
    player_ = new AlarmSound(QString::fromLatin1(resource::alarmSound), this);
}

TMainForm::~TMainForm()
{
    endHandOvers();
    // Closing the audio stream runs the event loop for a moment: done while the window is whole.
    delete player_;
    player_ = nullptr;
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

QIcon TMainForm::applicationIcon()
{
    QIcon icon;
    for (int size : resource::applicationIconSizes)
        icon.addFile(QString::fromLatin1(resource::applicationIconPattern).arg(size),
                     QSize(size, size));
    return icon;
}

QColor TMainForm::color() const
{
    return palette().color(QPalette::Window);
}

void TMainForm::setColor(const QColor& color)
{
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, color);
    setPalette(windowPalette);
}

void TMainForm::ShowAlarm(const Alarm& alarm)
{
    const QString local = TextBeforeNul(alarm.Local);
    const QString mensagem = TextBeforeNul(alarm.Mensagem);

    ui->lbLocal->setText(local);
    ui->lbMensagem->setText(mensagem);
    // Appended without selecting it or scrolling to it.
    auto* row = new QTreeWidgetItem(QStringList{DateTimeText(Clock::now()), local, mensagem});
    ui->listaAtivos->addTopLevelItem(row);

    if (Database)
        Database->LogEvent(alarm.Local, alarm.Mensagem);

    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    show();
    raise();
    activateWindow();
    tray_->hide();

    // Starting again from the beginning, also when it is already sounding.
    player_->play();

    // An alarm on an alarm keeps the rhythm of the flashing.
    if (!timerCor_->isActive())
        timerCor_->start();
}

void TMainForm::timerCorTimer()
{
    const QColor current = color();
    if (current == QColor(Qt::red))
        setColor(Qt::yellow);
    else if (current == QColor(Qt::yellow))
        setColor(Qt::red);
}

void TMainForm::btSilenciarClick()
{
    player_->stop();
}

void TMainForm::btFecharClick()
{
    player_->stop();
    hide();
    tray_->show();
    timerCor_->stop();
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

void TMainForm::trayDblClick()
{
    Histricodeeventos1Click();
}

void TMainForm::Histricodeeventos1Click()
{
    // While the error box of a failed start is up, the history window may not exist.
    if (!formHistorico)
        return;
    formHistorico->show();
    formHistorico->raise();
    formHistorico->activateWindow();
}

void TMainForm::miSairClick()
{
    if (Database)
        Database->LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema finalizado"));
    tray_->hide();
    // Ends every loop of the thread, also the one of an error box shown during a failed start.
    QCoreApplication::exit(0);
}

} // namespace vorlen
