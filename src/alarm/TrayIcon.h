#pragma once

#include <QObject>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vorlen {

// The program's icon in the notification area and its menu: "Histórico de eventos", the bold
// default item, and "Sair". A double click on the icon asks for the history as the menu item
// does. What the two commands do is the program's business: this class only asks.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();
    void hide();

    QSystemTrayIcon* icon() const noexcept { return tray; }
    QMenu* menu() const noexcept { return menu_.get(); }

signals:
    void historyRequested();
    void quitRequested();

private:
    void trayDblClick();
    void miHistoricoClick();
    void miSairClick();

    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray = nullptr;
    QAction* miHistorico = nullptr;
    QAction* miSair = nullptr;
};

} // namespace vorlen
