#pragma once

#include <QDate>
#include <QWidget>
#include <functional>
#include <memory>

class QModelIndex;

namespace Ui {
class TformHistorico;
}

namespace vorlen {

class HistoryDataSet;
class EventHistory;

// The history window: the logged events of a date window and the operator's comment on each.
// It holds no data of its own; the list and the comment box show the event log's history data
// set, and every query goes through the event log's OpenHistory.
//
// It never waits for the server: while the history does (a query, a comment, more rows, an
// export's reading), the window says "Consultando…" with a busy cursor and stays usable: it can
// be closed, and "Aplicar" or "Atualizar" again replaces the query under way.
class TformHistorico : public QWidget
{
    Q_OBJECT

public:
    // Shows the history of `eventHistory`. Created hidden; asks for the last seven days at once.
    explicit TformHistorico(EventHistory& eventHistory, QWidget* parent = nullptr);
    ~TformHistorico() override;

    // Both ask for the query of the dates as they stand and change neither; a failure is shown
    // in the error box.
    void btnAplicarClick();
    void btnAtualizarClick();

    QDate startDate() const;
    QDate endDate() const;

    // Has a comment still pending posted, then runs `then`, whether it was stored or the error
    // box has told why not; meanwhile the window's thread goes on. For the end of the program.
    void storePendingComment(std::function<void()> then);

signals:
    // The history could not be listed a first time (as the server being down at the start
    // shows): no error box is shown for it here; the program reports it as a failed start.
    void firstListFailed(const QString& message, const QString& details);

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
    void historyFailed(const QString& message, const QString& details);
    void showWaiting(bool waiting);

    std::unique_ptr<Ui::TformHistorico> ui;
    EventHistory& eventHistory_;
    HistoryDataSet& historico_;
    // Set while the window itself moves the selection or fills the comment box, so that this
    // is not taken for the operator's doing.
    bool syncing_ = false;
    bool centred_ = false;
    // A list has been shown; until then a failed query is a failed start.
    bool listedOnce_ = false;
    // storePendingComment() waits for the comment and tells of its failure itself.
    bool storingAtTheEnd_ = false;
    int markedColumn_ = -1;
    bool markUp_ = true;
};

} // namespace vorlen
