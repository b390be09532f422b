#pragma once

#include "history/HistoryEvents.h"

#include <QDate>
#include <QDateTime>
#include <QFont>
#include <QPainter>
#include <QString>
#include <array>

class QPagedPaintDevice;

namespace vorlen {

// The printed history of a date window: on every page a title with the dates and the machine's
// name, the time the report was made, the column titles and the page number; then the events
// with their comments. Pages are painted as the events come, so a long window is never held in
// memory whole.
class HistoryReport : public HistoryEventSink
{
public:
    struct Heading
    {
        QDate first;
        QDate last;
        QString machine;
        QDateTime madeAt;
    };

    // Paints onto the device (a printer, or a PDF writer) from begin() to finish().
    HistoryReport(QPagedPaintDevice& device, Heading heading);
    ~HistoryReport() override;

    void begin(qint64 count) override;
    bool take(const HistoryEvent& event) override;
    // Numbers the last page and hands the document over to the device.
    void finish();

    // The title line of every page.
    QString title() const;

private:
    enum Column
    {
        DateColumn,
        LocationColumn,
        DeskColumn,
        MessageColumn,
        CommentColumn,
        ColumnCount
    };

    void startPage();
    void endPage();
    QRect cellRect(int column, int top, int height) const;
    int rowHeight(const QStringList& cells) const;

    QPagedPaintDevice& device_;
    Heading heading_;
    QPainter painter_;
    QFont bodyFont_;
    QFont boldFont_;
    QFont titleFont_;
    int width_ = 0;
    int height_ = 0;
    int gap_ = 0;
    std::array<int, ColumnCount> columnWidth_{};
    int bodyTop_ = 0;
    int bodyBottom_ = 0;
    int y_ = 0;
    int page_ = 0;
    qint64 events_ = 0;
};

} // namespace vorlen
