#pragma once

#include <QWidget>
#include <functional>

class QPushButton;
class QTimer;
class QTreeWidget;

namespace vorlen {

class Supervision;

// The window "Botões": every known button with its location, address, last heartbeat and state,
// the lost ones first (the newest trouble on top), then the heard ones by location. "Retirar"
// ends the supervision of the selected button, once the operator has confirmed it: a button taken
// out of service would be lost for ever otherwise. While the window is up, the list follows the
// supervision and the times of the heartbeats.
class ButtonsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ButtonsWindow(Supervision& supervision, QWidget* parent = nullptr);

    // Lists the buttons as the supervision knows them now.
    void refresh();
    // Retires the selected button after asking.
    void retireSelected();

    QTreeWidget* list() const noexcept { return list_; }
    QPushButton* retireButton() const noexcept { return retire_; }
    // The question before a retirement: returns whether the operator confirmed. A message box by
    // default.
    void setConfirmation(std::function<bool(const QString& question)> confirm)
    {
        confirm_ = std::move(confirm);
    }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Supervision& supervision_;
    QTreeWidget* list_ = nullptr;
    QPushButton* retire_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    std::function<bool(const QString&)> confirm_;
};

} // namespace vorlen
