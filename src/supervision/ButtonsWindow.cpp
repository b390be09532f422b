#include "ButtonsWindow.h"

#include "supervision/Supervision.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace vorlen {

namespace {

// How often the open window shows the heartbeats' times anew.
constexpr int refreshMs = 5000;

enum Column
{
    LocationColumn,
    AddressColumn,
    LastHeardColumn,
    StateColumn,
};

QString timeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

} // namespace

ButtonsWindow::ButtonsWindow(Supervision& supervision, QWidget* parent)
    : QWidget(parent, Qt::Window), supervision_(supervision)
{
    setWindowTitle(QStringLiteral("Botões"));
    resize(720, 400);
    list_ = new QTreeWidget(this);
    list_->setHeaderLabels({QStringLiteral("Local"), QStringLiteral("Endereço"),
                            QStringLiteral("Último sinal"), QStringLiteral("Situação")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    retire_ = new QPushButton(QStringLiteral("&Retirar da supervisão"), this);
    retire_->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("&Fechar"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(retire_);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addLayout(buttons);

    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(refreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &ButtonsWindow::refresh);
    connect(&supervision_, &Supervision::changed, this, [this] {
        if (isVisible())
            refresh();
    });
    connect(list_, &QTreeWidget::itemSelectionChanged, this,
            [this] { retire_->setEnabled(!list_->selectedItems().isEmpty()); });
    connect(retire_, &QPushButton::clicked, this, &ButtonsWindow::retireSelected);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);
    confirm_ = [this](const QString& question) {
        // The question names the button by its location, which anyone on the network chose.
        QMessageBox box(QMessageBox::Question, QStringLiteral("Botões"), question,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        return box.exec() == QMessageBox::Yes;
    };
}

void ButtonsWindow::refresh()
{
    std::vector<KnownButton> buttons = supervision_.buttons();
    // The newest trouble first; the heard ones after, by location.
    std::sort(buttons.begin(), buttons.end(), [](const KnownButton& a, const KnownButton& b) {
        if (a.isLost() != b.isLost())
            return a.isLost();
        if (a.isLost())
            return a.lostSince > b.lostSince;
        return a.location < b.location;
    });
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    const QString selectedLocation =
        selected.isEmpty() ? QString() : selected.front()->text(LocationColumn);
    list_->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(buttons.size()));
    for (const KnownButton& button : buttons) {
        auto* row = new QTreeWidgetItem(QStringList{
            button.location, button.address, timeText(button.lastHeard),
            button.isLost() ? QStringLiteral("Sem sinal desde %1").arg(timeText(button.lostSince))
                            : QStringLiteral("Com sinal")});
        if (button.isLost())
            row->setForeground(StateColumn, QColor(Qt::darkRed));
        rows << row;
    }
    list_->addTopLevelItems(rows);
    for (QTreeWidgetItem* row : rows)
        if (!selectedLocation.isEmpty() && row->text(LocationColumn) == selectedLocation)
            row->setSelected(true);
}

void ButtonsWindow::retireSelected()
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty())
        return;
    const QString location = selected.front()->text(LocationColumn);
    if (!confirm_(QStringLiteral("Retirar o botão %1 da supervisão? Ele não será mais "
                                 "supervisionado até enviar sinal novamente.")
                      .arg(location)))
        return;
    supervision_.retire(location);
    refresh();
}

void ButtonsWindow::showEvent(QShowEvent* event)
{
    refresh();
    refreshTimer_->start();
    QWidget::showEvent(event);
}

void ButtonsWindow::hideEvent(QHideEvent* event)
{
    refreshTimer_->stop();
    QWidget::hideEvent(event);
}

} // namespace vorlen
