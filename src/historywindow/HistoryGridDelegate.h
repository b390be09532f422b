#pragma once

#include <QStyledItemDelegate>

class QTableView;

namespace vorlen {

// Paints the history list's cells the way the operator knows the list: a line under every row
// and none between columns, and every second visible row, counted from the top of the list
// whatever is scrolled, in the light 3D colour.
class HistoryGridDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit HistoryGridDelegate(QTableView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Whether the row is painted in the light colour: its place among the visible rows.
    bool isShadedRow(int row) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QTableView* view_;
};

} // namespace vorlen
