#pragma once

#include <QDate>
#include <QWidget>
#include <memory>

class QModelIndex;

namespace Ui {
class TformHistorico;
}

namespace vorlen {

class HistoryDataSet;
class TDatabase;

// The history window: the logged events of a date window and the operator's comment on each.
// It holds no data of its own; the list and the comment box show the event log's history data
// set, and every query goes through the event log's OpenHistory.
class TformHistorico : public QWidget
{
    Q_OBJECT

public:
    // Shows the history of `database`. Created hidden with the last seven days loaded; a
    // failure of that first query leaves the constructor.
    explicit TformHistorico(TDatabase& database, QWidget* parent = nullptr);
    ~TformHistorico() override;

    // Both run the query for the dates as they stand and change neither; a failure is shown in
    // the error box.
    void btnAplicarClick();
    void btnAtualizarClick();

    QDate startDate() const;
    QDate endDate() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpDateFields();
    void setUpButtons();
    void setUpGrid();
    void openHistory();
    void gridHistoricoRowChanged(const QModelIndex& current);
    void gridHistoricoTitleClick(int column);
    void commentBoxChange();
    void showCurrentRow();
    // Moves the list to the current row and selects it alone, unless the list is there and the
    // row selected already.
    void markCurrentRow();
    bool isRowMarked(int row) const;
    void reportLater(const QString& message);

    std::unique_ptr<Ui::TformHistorico> ui;
    TDatabase& database_;
    HistoryDataSet& historico_;
    // Set while the window itself moves the selection or fills the comment box, so that this
    // is not taken for the operator's doing.
    bool syncing_ = false;
    bool centred_ = false;
    int markedColumn_ = -1;
    bool markUp_ = true;
};

} // namespace vorlen
