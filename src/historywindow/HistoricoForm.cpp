#include "HistoricoForm.h"

#include "HistoryCommands.h"
#include "HistoryGridDelegate.h"
#include "RightButtonColumnMover.h"
#include "common/Clock.h"
#include "common/Error.h"
#include "gui/DesignFont.h"
#include "gui/ErrorBox.h"
#include "gui/WindowPlacement.h"
#include "history/EventHistory.h"
#include "ui_HistoricoForm.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <utility>

namespace vorlen {

namespace {

// The picture with room to its right, so that picture and caption stand 10 pixels apart; the
// style itself puts 4 pixels between them.
QIcon withGapAfter(const QString& file, QSize size)
{
    constexpr int styleSpacing = 4;
    constexpr int gap = 10 - styleSpacing;
    QPixmap padded(size.width() + gap, size.height());
    padded.fill(Qt::transparent);
    QPainter painter(&padded);
    painter.drawPixmap(0, 0, QIcon(file).pixmap(size));
    painter.end();
    return QIcon(padded);
}

// The table holds wall-clock values without a zone. A value without a zone carries date and
// time through unchanged, also a midnight that a change to summer time skips.
QDateTime midnightOf(const QDate& date)
{
    return QDateTime(date, QTime(0, 0), Qt::UTC);
}

// The title's triangle: Qt draws the ascending order as a triangle pointing down.
Qt::SortOrder orderShowing(bool up)
{
    return up ? Qt::DescendingOrder : Qt::AscendingOrder;
}

} // namespace

TformHistorico::TformHistorico(EventHistory& eventHistory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TformHistorico>()), eventHistory_(eventHistory),
      historico_(eventHistory.history())
{
    ui->setupUi(this);
    setFixedSize(size());
    setFont(withTahomaOrCondensed(font()));
    setUpDateFields();
    setUpButtons();
    setUpGrid();

    ui->commentBox->installEventFilter(this);
    ui->editDataIni->installEventFilter(this);
    ui->editDataFim->installEventFilter(this);
    connect(ui->commentBox, &QPlainTextEdit::textChanged, this, &TformHistorico::commentBoxChange);
    connect(&historico_, &HistoryDataSet::currentRowChanged, this, &TformHistorico::showCurrentRow);
    connect(&historico_, &HistoryDataSet::postingChanged, this, &TformHistorico::showCurrentRow);
    connect(&historico_, &HistoryDataSet::fetchFailed, this, &TformHistorico::reportLater);
    connect(&historico_, &HistoryDataSet::failed, this, &TformHistorico::historyFailed);
    connect(&historico_, &QAbstractItemModel::modelReset, this,
            [this] { listedOnce_ = listedOnce_ || historico_.isOpen(); });
    connect(&eventHistory_.historyThread(), &HistoryThread::waitingChanged, this,
            &TformHistorico::showWaiting);
    showWaiting(eventHistory_.historyThread().isWaiting());
    showCurrentRow();

    const QDate today = Clock::now().date();
    ui->editDataFim->setDate(today);
    ui->editDataIni->setDate(today.addDays(-7));
    openHistory();
}

TformHistorico::~TformHistorico()
{
    // The comment box empties itself as it goes; that is no edit of the operator's, and the
    // pending comment must reach the event log as typed.
    disconnect(ui->commentBox, nullptr, this, nullptr);
}

void TformHistorico::setUpDateFields()
{
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    for (QDateEdit* field : {ui->editDataIni, ui->editDataFim})
        field->setDisplayFormat(format);
}

void TformHistorico::setUpButtons()
{
    ui->btnAplicar->setIcon(withGapAfter(QStringLiteral(":/aplicar.png"), QSize(16, 16)));
    ui->btnAplicar->setIconSize(QSize(16 + 6, 16));
    ui->btnAtualizar->setIcon(withGapAfter(QStringLiteral(":/atualizar.png"), QSize(15, 15)));
    ui->btnAtualizar->setIconSize(QSize(15 + 6, 15));
    connect(ui->btnAplicar, &QPushButton::clicked, this, &TformHistorico::btnAplicarClick);
    connect(ui->btnAtualizar, &QPushButton::clicked, this, &TformHistorico::btnAtualizarClick);
}

void TformHistorico::setUpGrid()
{
    QTableView* grid = ui->gridHistorico;
    grid->setModel(&historico_);
    grid->setColumnHidden(HistoryDataSet::COMENTARIO, true);
    grid->setItemDelegate(new HistoryGridDelegate(grid));

    // 17 pixels at the design font, and growing with it.
    const int rowHeight = grid->fontMetrics().height() + 4;
    QHeaderView* rows = grid->verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(rowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    QHeaderView* titles = grid->horizontalHeader();
    titles->setFixedHeight(rowHeight);
    titles->setMinimumSectionSize(8);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->resizeSection(HistoryDataSet::DATA, 120);
    titles->resizeSection(HistoryDataSet::LOCAL, 180);
    titles->resizeSection(HistoryDataSet::MESA, 250);
    titles->resizeSection(HistoryDataSet::MENSAGEM, 250);
    // Titles are buttons that only mark a column: the rows stay in the query's order.
    titles->setSectionsClickable(true);
    titles->setSortIndicatorShown(true);
    titles->setSortIndicator(-1, Qt::AscendingOrder);
    titles->setSectionsMovable(false);
    new RightButtonColumnMover(titles);
    connect(titles, &QHeaderView::sectionClicked, this, &TformHistorico::gridHistoricoTitleClick);

    // The selected row stays marked while the comment box has the focus.
    QPalette palette = grid->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setBrush(QPalette::Inactive, role, palette.brush(QPalette::Active, role));
    grid->setPalette(palette);

    new HistoryCommands(*grid, eventHistory_);

    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { gridHistoricoRowChanged(current); });
    // There is always a selected current event while the list has rows: a click into the empty
    // space below them, or a Ctrl+click on the current row, does not leave it unmarked.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!syncing_ && historico_.currentRow() >= 0 && !isRowMarked(historico_.currentRow()))
            QMetaObject::invokeMethod(this, &TformHistorico::markCurrentRow, Qt::QueuedConnection);
    });
}

QDate TformHistorico::startDate() const
{
    return ui->editDataIni->date();
}

QDate TformHistorico::endDate() const
{
    return ui->editDataFim->date();
}

void TformHistorico::btnAplicarClick()
{
    ErrorBox::guard(this, [this] { openHistory(); });
}

void TformHistorico::btnAtualizarClick()
{
    ErrorBox::guard(this, [this] { openHistory(); });
}

void TformHistorico::openHistory()
{
    eventHistory_.OpenHistory(midnightOf(startDate()), midnightOf(endDate().addDays(1)));
    showWaiting(eventHistory_.historyThread().isWaiting());
}

void TformHistorico::showWaiting(bool waiting)
{
    ui->statusCaption->setText(waiting ? QStringLiteral("Consultando…") : QString());
    if (waiting)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

void TformHistorico::historyFailed(const QString& message, const QString& details)
{
    if (!listedOnce_ && !historico_.isOpen()) {
        hide();
        emit firstListFailed(message, details);
        return;
    }
    // Told by whoever waits for the comment to be stored.
    if (storingAtTheEnd_)
        return;
    // A comment that could not be written has taken the list back to its row.
    reportLater(message);
}

void TformHistorico::storePendingComment(std::function<void()> then)
{
    if (!historico_.isPending()) {
        then();
        return;
    }
    // One answer, posted or failed, and the connections go.
    storingAtTheEnd_ = true;
    auto answered = std::make_shared<std::vector<QMetaObject::Connection>>();
    const auto finish = [this, then, answered](const QString* failure) {
        for (const QMetaObject::Connection& connection : *answered)
            disconnect(connection);
        storingAtTheEnd_ = false;
        if (failure)
            ErrorBox::show(*failure, this);
        then();
    };
    answered->push_back(
        connect(&historico_, &HistoryDataSet::posted, this, [finish] { finish(nullptr); }));
    answered->push_back(connect(&historico_, &HistoryDataSet::failed, this,
                                [finish](const QString& message) { finish(&message); }));
    historico_.post();
}

void TformHistorico::gridHistoricoRowChanged(const QModelIndex& current)
{
    if (syncing_ || !current.isValid() || current.row() == historico_.currentRow())
        return;
    // A comment of the row left behind is posted meanwhile; when that fails, the list comes back
    // to it and the error box says why.
    historico_.setCurrentRow(current.row());
}

void TformHistorico::reportLater(const QString& message)
{
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            showCurrentRow();
            ErrorBox::show(message, this);
        },
        Qt::QueuedConnection);
}

void TformHistorico::markCurrentRow()
{
    const int row = historico_.currentRow();
    QItemSelectionModel* selection = ui->gridHistorico->selectionModel();
    if (row < 0 || (selection->currentIndex().row() == row && isRowMarked(row)))
        return;
    const bool wasSyncing = std::exchange(syncing_, true);
    selection->setCurrentIndex(historico_.index(row, HistoryDataSet::DATA),
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    syncing_ = wasSyncing;
}

bool TformHistorico::isRowMarked(int row) const
{
    // By a visible cell: the hidden comment column is left out of selections the operator makes.
    return ui->gridHistorico->selectionModel()->isSelected(
        historico_.index(row, HistoryDataSet::DATA));
}

void TformHistorico::showCurrentRow()
{
    const int row = historico_.currentRow();
    syncing_ = true;
    QTableView* grid = ui->gridHistorico;
    QItemSelectionModel* selection = grid->selectionModel();
    if (row >= 0) {
        // Where the operator moved the list to the row, the list selects as the click or key
        // asks (Shift or Ctrl add rows for copying); otherwise the row alone is selected.
        if (selection->currentIndex().row() != row)
            markCurrentRow();
        grid->scrollTo(historico_.index(row, HistoryDataSet::DATA));
    } else {
        selection->clear();
    }
    if (ui->commentBox->toPlainText() != historico_.comment())
        ui->commentBox->setPlainText(historico_.comment());
    // With an empty list there is no event to comment on, and a comment on its way to the server
    // stays as it was sent.
    ui->commentBox->setReadOnly(row < 0 || historico_.isPosting());
    syncing_ = false;
}

void TformHistorico::commentBoxChange()
{
    if (syncing_)
        return;
    historico_.setComment(ui->commentBox->toPlainText());
}

void TformHistorico::gridHistoricoTitleClick(int column)
{
    if (column == markedColumn_) {
        markUp_ = !markUp_;
    } else {
        markedColumn_ = column;
        markUp_ = true;
    }
    ui->gridHistorico->horizontalHeader()->setSortIndicator(column, orderShowing(markUp_));
}

bool TformHistorico::eventFilter(QObject* watched, QEvent* event)
{
    // Tab leaves a date field for the next control instead of stepping through day, month and
    // year, so that the Tab order holds.
    if ((watched == ui->editDataIni || watched == ui->editDataFim) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            focusNextPrevChild(key == Qt::Key_Tab);
            return true;
        }
    }
    // Esc in the comment box gives up a comment that was not written yet, the way out when the
    // server keeps refusing it.
    if (watched == ui->commentBox && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && historico_.isPending() &&
        !historico_.isPosting()) {
        historico_.cancel();
        showCurrentRow();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TformHistorico::showEvent(QShowEvent* event)
{
    if (!centred_) {
        centred_ = true;
        CentreOnScreen(*this);
    }
    QWidget::showEvent(event);
}

void TformHistorico::closeEvent(QCloseEvent* event)
{
    // Closing only puts the window away; dates, rows and selection stay for the next showing.
    hide();
    event->ignore();
}

} // namespace vorlen
