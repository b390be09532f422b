// The floor of the idle figure: a Qt 6 program with a tray icon and one hidden window, doing
// nothing else.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(999, 363);
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::red);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    return application.exec();
}
