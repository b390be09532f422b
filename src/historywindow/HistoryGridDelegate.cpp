#include "HistoryGridDelegate.h"

#include <QPainter>
#include <QScrollBar>
#include <QTableView>

namespace vorlen {

HistoryGridDelegate::HistoryGridDelegate(QTableView* view) : QStyledItemDelegate(view), view_(view)
{
    // Scrolling moves the painted rows along with their shading; the shading belongs to the
    // place on screen, so everything visible is painted again.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, view->viewport(),
            qOverload<>(&QWidget::update));
}

bool HistoryGridDelegate::isShadedRow(int row) const
{
    const int top = view_->rowAt(0);
    return top >= 0 && (row - top) % 2 == 1;
}

void HistoryGridDelegate::initStyleOption(QStyleOptionViewItem* option,
                                          const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // The whole row is the selection; a focus frame around one cell of it would only confuse.
    option->state &= ~QStyle::State_HasFocus;
    if (isShadedRow(index.row()))
        option->backgroundBrush = option->palette.brush(QPalette::Midlight);
}

void HistoryGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // Darker than the style's own grid colour, which vanishes on the shaded rows.
    const QColor lineColor = option.palette.color(QPalette::Mid);
    painter->save();
    painter->setPen(lineColor);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

} // namespace vorlen
