#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <vector>

namespace vorlen::test {

// While it lives, answers every error box that comes up in this process as the operator would,
// with OK, and keeps the texts it showed, and what waited behind "Show Details...", in order.
class ErrorBoxReader
{
public:
    ErrorBoxReader()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box && box->isVisible()) {
                    texts.push_back(box->text());
                    details.push_back(box->detailedText());
                    box->accept();
                }
            }
        });
        timer_.start();
    }

    std::vector<QString> texts;
    std::vector<QString> details;

private:
    QTimer timer_;
};

} // namespace vorlen::test
