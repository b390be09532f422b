#include "HistoryReport.h"

#include "common/DateTimeText.h"
#include "common/Error.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPagedPaintDevice>
#include <algorithm>
#include <array>
#include <numeric>

namespace vorlen {

namespace {

// Parts of what the date leaves of the page width, for the location, the desk, the message and
// the comment: the comment, the longest text, gets the most; a desk's name is short.
constexpr std::array<int, 4> textShare{24, 14, 26, 36};

QStringList columnTitles()
{
    return {QStringLiteral("Data"), QStringLiteral("Local"), QStringLiteral("Mesa"),
            QStringLiteral("Mensagem"), QStringLiteral("Comentário")};
}

// Words stay whole where they fit; a long run without blanks breaks anywhere.
constexpr int cellFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere;

QString shortDate(const QDate& date)
{
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

// The widest date and time the report can print in this locale: the month's name or number and
// the part of the day ("AM", "PM") are what changes the width; the day has two digits.
int widestDateWidth(const QFontMetrics& metrics)
{
    int widest = metrics.horizontalAdvance(QStringLiteral("Data"));
    for (int month = 1; month <= 12; ++month)
        for (int hour : {10, 22})
            widest = std::max(widest, metrics.horizontalAdvance(DateTimeText(
                                          QDateTime(QDate(2028, month, 28), QTime(hour, 58, 58)))));
    return widest;
}

} // namespace

HistoryReport::HistoryReport(QPagedPaintDevice& device, Heading heading)
    : device_(device), heading_(std::move(heading))
{}

HistoryReport::~HistoryReport()
{
    if (painter_.isActive())
        painter_.end();
}

QString HistoryReport::title() const
{
    return QStringLiteral("Histórico de alarmes de %1 a %2")
        .arg(shortDate(heading_.first), shortDate(heading_.last));
}

void HistoryReport::begin(qint64)
{
    if (!painter_.begin(&device_))
        throw Error(QStringLiteral("O relatório não pôde ser iniciado na impressora."));
    bodyFont_ = QFont(QStringLiteral("DejaVu Sans"), 8);
    boldFont_ = bodyFont_;
    boldFont_.setBold(true);
    titleFont_ = QFont(QStringLiteral("DejaVu Sans"), 13);
    titleFont_.setBold(true);
    const QRect area = painter_.viewport();
    width_ = area.width();
    height_ = area.height();
    const QFontMetrics metrics(bodyFont_, &device_);
    gap_ = metrics.averageCharWidth();
    // A date and time always stay on one line (with a character to spare for the rounding of
    // the printer's layout); the texts share what is left.
    columnWidth_[DateColumn] = widestDateWidth(metrics) + 2 * gap_;
    const int left = std::max(0, width_ - columnWidth_[DateColumn]);
    const int shares = std::accumulate(textShare.begin(), textShare.end(), 0);
    for (int column = LocationColumn; column < ColumnCount; ++column)
        columnWidth_[static_cast<std::size_t>(column)] =
            left * textShare[static_cast<std::size_t>(column - LocationColumn)] / shares;
    startPage();
}

QRect HistoryReport::cellRect(int column, int top, int height) const
{
    int left = 0;
    for (int c = 0; c < column; ++c)
        left += columnWidth_[static_cast<std::size_t>(c)];
    return QRect(left, top, columnWidth_[static_cast<std::size_t>(column)] - gap_, height);
}

int HistoryReport::rowHeight(const QStringList& cells) const
{
    const QFontMetrics metrics(bodyFont_, &device_);
    int height = metrics.height();
    for (int column = 0; column < ColumnCount; ++column) {
        const QRect bounds =
            metrics.boundingRect(cellRect(column, 0, height_), cellFlags, cells[column]);
        height = std::max(height, bounds.height());
    }
    return height;
}

void HistoryReport::startPage()
{
    if (page_ > 0)
        device_.newPage();
    ++page_;
    const QFontMetrics titleMetrics(titleFont_, &device_);
    const QFontMetrics bodyMetrics(bodyFont_, &device_);
    int y = 0;
    painter_.setFont(titleFont_);
    painter_.drawText(QRect(0, y, width_, titleMetrics.height()), Qt::AlignLeft, title());
    y += titleMetrics.height();
    painter_.setFont(bodyFont_);
    painter_.drawText(QRect(0, y, width_, bodyMetrics.height()), Qt::AlignLeft,
                      QStringLiteral("Máquina: %1    Emitido em %2")
                          .arg(heading_.machine, DateTimeText(heading_.madeAt)));
    y += bodyMetrics.height() * 2;
    painter_.setFont(boldFont_);
    const QStringList titles = columnTitles();
    for (int column = 0; column < ColumnCount; ++column)
        painter_.drawText(cellRect(column, y, bodyMetrics.height()), cellFlags, titles[column]);
    y += bodyMetrics.height() + gap_ / 2;
    painter_.drawLine(0, y, width_, y);
    bodyTop_ = y + gap_ / 2;
    // The page number sits below the body.
    bodyBottom_ = height_ - bodyMetrics.height() * 2;
    y_ = bodyTop_;
    painter_.setFont(bodyFont_);
}

void HistoryReport::endPage()
{
    const QFontMetrics metrics(bodyFont_, &device_);
    painter_.setFont(bodyFont_);
    painter_.drawText(QRect(0, height_ - metrics.height(), width_, metrics.height()),
                      Qt::AlignRight, QStringLiteral("Página %1").arg(page_));
}

bool HistoryReport::take(const HistoryEvent& event)
{
    QString comment = event.comentario;
    comment.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList cells{DateTimeText(event.data), event.local, event.mesa, event.mensagem,
                            comment};
    // A row taller than a whole page is cut at the page's end rather than spread over pages.
    const int height = std::min(rowHeight(cells), bodyBottom_ - bodyTop_);
    if (y_ + height > bodyBottom_ && y_ > bodyTop_) {
        endPage();
        startPage();
    }
    painter_.setFont(bodyFont_);
    for (int column = 0; column < ColumnCount; ++column)
        painter_.drawText(cellRect(column, y_, height), cellFlags, cells[column]);
    y_ += height + gap_ / 2;
    ++events_;
    return true;
}

void HistoryReport::finish()
{
    if (!painter_.isActive())
        return;
    if (events_ == 0) {
        painter_.setFont(bodyFont_);
        painter_.drawText(QRect(0, y_, width_, height_ - y_), Qt::AlignLeft | Qt::AlignTop,
                          QStringLiteral("Nenhum evento neste período."));
    }
    endPage();
    painter_.end();
}

} // namespace vorlen
