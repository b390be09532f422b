#include "TrayIcon.h"

#include "desk/DesktopNotification.h"
#include "gui/ApplicationIcon.h"
#include "gui/PlainText.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace vorlen {

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>())
{
    miHistorico = menu_->addAction(QStringLiteral("&Histórico de eventos"));
    miBotoes = menu_->addAction(QStringLiteral("&Botões"));
    miSair = menu_->addAction(QStringLiteral("&Sair"));
    miSair->setStatusTip(QStringLiteral("Fecha o programa de vorlen."));
    menu_->setDefaultAction(miHistorico);
    connect(miHistorico, &QAction::triggered, this, &TrayIcon::miHistoricoClick);
    connect(miBotoes, &QAction::triggered, this, &TrayIcon::buttonsRequested);
    connect(miSair, &QAction::triggered, this, &TrayIcon::miSairClick);

    tray = new QSystemTrayIcon(ApplicationIcon(), this);
    // Asked right after the icon was made, as Qt did when it chose the kind of icon: an XEmbed
    // tray also reports the first click of a double click as a trigger.
    activatesOnTrigger_ = DesktopNotification::statusNotifierHostPresent();
    tray->setToolTip(QStringLiteral("Vorlen"));
    tray->setContextMenu(menu_.get());
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick ||
            (r == QSystemTrayIcon::Trigger && activatesOnTrigger_))
            trayDblClick();
    });
}

TrayIcon::~TrayIcon()
{
    // The icon lets go of its menu before the menu goes.
    delete tray;
    tray = nullptr;
}

void TrayIcon::show()
{
    tray->show();
}

void TrayIcon::hide()
{
    tray->hide();
}

void TrayIcon::showHealth(bool well, const QString& toolTip)
{
    tray->setIcon(well ? ApplicationIcon() : WarningApplicationIcon());
    // The faults carry texts from outside (the server's words, the buttons' locations). An
    // XEmbed tray shows the tooltip as Qt's own, which takes a text that looks like HTML for
    // HTML; a StatusNotifierItem host gets it as its title, which the panels read as markup.
    tray->setToolTip(activatesOnTrigger_ ? PlainText::asMarkup(toolTip)
                                         : PlainText::asRichText(toolTip));
}

void TrayIcon::tell(const QString& message, bool fault)
{
    // An XEmbed tray's balloon shows plain text; through a StatusNotifierItem host Qt hands the
    // message to the desktop's notifications (and the icon's tooltip), as their body.
    if (isTrayAvailable() && QSystemTrayIcon::supportsMessages())
        tray->showMessage(QStringLiteral("Vorlen"),
                          activatesOnTrigger_ ? DesktopNotification::bodyText(message) : message,
                          fault ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    else
        DesktopNotification::show(QStringLiteral("Vorlen"), message);
}

bool TrayIcon::isTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::trayDblClick()
{
    miHistoricoClick();
}

void TrayIcon::miHistoricoClick()
{
    emit historyRequested();
}

void TrayIcon::miSairClick()
{
    emit quitRequested();
}

} // namespace vorlen
