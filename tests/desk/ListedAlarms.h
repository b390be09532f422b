#pragma once

#include <QRegularExpression>
#include <QTreeWidget>

namespace vorlen::test {

// How many alarms the alarm window's list has shown, as the operator reads it: its rows, and as
// many more as its first row says it no longer holds ("e mais 1.234 alarmes").
inline qint64 alarmsListed(const QTreeWidget& list)
{
    qint64 count = list.topLevelItemCount();
    const QTreeWidgetItem* first = list.topLevelItem(0);
    if (first && first->text(0).startsWith(QStringLiteral("e mais "))) {
        QString number = first->text(0);
        number.remove(QRegularExpression(QStringLiteral("[^0-9]")));
        count += number.toLongLong() - 1;
    }
    return count;
}

} // namespace vorlen::test
