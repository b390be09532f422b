#pragma once

#include <QObject>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vorlen {

// The program's icon in the notification area and its menu: "Histórico de eventos", the bold
// default item, "Botões" and "Sair". A double click on the icon asks for the history as the menu
// item does; so does "activate" from a StatusNotifierItem host, which has no double click to give
// (in an XEmbed tray a single click does nothing). What the two commands do is the program's
// business: this class only asks. The icon also shows whether the receiver is well.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();
    void hide();

    // The designed icon and tooltip when well; the bell with a warning sign and a tooltip that
    // says what is wrong when not.
    void showHealth(bool well, const QString& toolTip);
    // A short message from the icon (a fault began or ended); with no notification area, a
    // desktop notification says it.
    void tell(const QString& message, bool fault);
    // Whether some tray host shows the icon now, or will as soon as it is shown.
    static bool isTrayAvailable();

    QSystemTrayIcon* icon() const noexcept { return tray; }
    QMenu* menu() const noexcept { return menu_.get(); }

signals:
    void historyRequested();
    void buttonsRequested();
    void quitRequested();

private:
    void trayDblClick();
    void miHistoricoClick();
    void miSairClick();

    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray = nullptr;
    QAction* miHistorico = nullptr;
    QAction* miBotoes = nullptr;
    QAction* miSair = nullptr;
    // Whether the host is a StatusNotifierItem one, where a single "activate" opens the history.
    bool activatesOnTrigger_ = false;
};

} // namespace vorlen
