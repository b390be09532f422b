#include "HistoryCommands.h"

#include "HistoryReport.h"
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "common/Error.h"
#include "eventlog/DB.h"
#include "eventlog/HistoryCsv.h"
#include "eventlog/HistoryEventSpool.h"
#include "gui/ErrorBox.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTableView>
#include <algorithm>
#include <set>
#include <utility>

namespace vorlen {

namespace {

// How often the progress is shown: often enough to answer the cancel button at once, seldom
// enough to cost nothing.
constexpr int progressIntervalMs = 50;

// Shows how far a long piece of work has come, in a dialog that comes up once the work takes a
// moment and, where the work can stop, can cancel it.
class Progress
{
public:
    enum class Cancel
    {
        Offered,
        NotOffered
    };

    Progress(QWidget* window, const QString& label, int delay, Cancel cancel = Cancel::Offered)
        : dialog_(label, QStringLiteral("Cancelar"), 0, 0, window), delay_(delay)
    {
        dialog_.setWindowTitle(ErrorBox::title());
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(delay);
        dialog_.setAutoReset(false);
        dialog_.setAutoClose(false);
        if (cancel == Cancel::NotOffered)
            dialog_.setCancelButton(nullptr);
        cancellable_ = cancel == Cancel::Offered;
        dialog_.setValue(0);
        clock_.start();
        sinceStart_.start();
    }

    // How many steps the work takes; without it the bar only shows that the work goes on.
    void setTotal(qint64 total)
    {
        total_ = total;
        // The bar counts in whole percent, whatever the number of steps.
        if (total_ > 0)
            dialog_.setMaximum(100);
    }

    // One more step done; false once the operator has cancelled.
    bool step()
    {
        ++done_;
        if (clock_.elapsed() < progressIntervalMs)
            return !cancelled();
        clock_.restart();
        if (total_ > 0) {
            // Shows the dialog when the work looks long, and lets the cancel button work.
            dialog_.setValue(static_cast<int>(std::min<qint64>(done_ * 100 / total_, 99)));
        } else {
            // A bar without an end never changes its value, which is what would bring the
            // dialog up and answer its button.
            if (!dialog_.isVisible() && !cancelled() && sinceStart_.elapsed() >= delay_)
                dialog_.show();
            if (dialog_.isVisible())
                QCoreApplication::processEvents();
        }
        return !cancelled();
    }

    bool cancelled() const { return cancellable_ && dialog_.wasCanceled(); }

private:
    QProgressDialog dialog_;
    QElapsedTimer clock_;
    QElapsedTimer sinceStart_;
    int delay_;
    bool cancellable_ = true;
    qint64 total_ = 0;
    qint64 done_ = 0;
};

// Passes the events on and shows how far they have come.
class ProgressShown : public HistoryEventSink
{
public:
    ProgressShown(HistoryEventSink& next, Progress& progress) : next_(next), progress_(progress) {}

    void begin(qint64 count) override
    {
        progress_.setTotal(count);
        next_.begin(count);
    }

    bool take(const HistoryEvent& event) override { return next_.take(event) && progress_.step(); }

private:
    HistoryEventSink& next_;
    Progress& progress_;
};

} // namespace

HistoryCommands::HistoryCommands(QTableView& grid, TDatabase& database)
    : QObject(&grid), grid_(grid), database_(database)
{
    copy_ = new QAction(QStringLiteral("Copiar"), this);
    copy_->setShortcut(QKeySequence::Copy);
    // Only the list's own Ctrl+C: in the comment box it copies the box's text.
    copy_->setShortcutContext(Qt::WidgetShortcut);
    connect(copy_, &QAction::triggered, this,
            [this] { ErrorBox::guard(grid_.window(), [this] { copySelectedRows(); }); });

    export_ = new QAction(QStringLiteral("Exportar…"), this);
    export_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    export_->setShortcutContext(Qt::WindowShortcut);
    connect(export_, &QAction::triggered, this, &HistoryCommands::exportWithDialog);

    print_ = new QAction(QStringLiteral("Imprimir…"), this);
    print_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    print_->setShortcutContext(Qt::WindowShortcut);
    connect(print_, &QAction::triggered, this, &HistoryCommands::printWithDialog);

    grid_.addActions({copy_, export_, print_});
    grid_.setContextMenuPolicy(Qt::ActionsContextMenu);

    HistoryDataSet& history = database_.history();
    connect(&history, &HistoryDataSet::currentRowChanged, this, &HistoryCommands::updateEnabled);
    connect(&history, &QAbstractItemModel::modelReset, this, &HistoryCommands::updateEnabled);
    connect(&history, &QAbstractItemModel::modelReset, this, [this] { wholeWindow_ = false; });
    connect(&history, &QAbstractItemModel::rowsInserted, this, &HistoryCommands::rowsFetched);
    connect(grid_.selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &HistoryCommands::selectionChanged);
    updateEnabled();
}

bool HistoryCommands::everyRowSelected() const
{
    const HistoryDataSet& history = database_.history();
    const QItemSelectionModel* selection = grid_.selectionModel();
    // From the top, so that the usual selection of one or a few rows is told at once. By a
    // visible cell: the hidden comment column is never part of the operator's selection.
    for (int row = 0; row < history.rowCount(); ++row)
        if (!selection->isSelected(history.index(row, HistoryDataSet::DATA)))
            return false;
    return history.rowCount() > 0;
}

void HistoryCommands::selectionChanged()
{
    if (!selectingAll_)
        wholeWindow_ = everyRowSelected();
}

void HistoryCommands::rowsFetched()
{
    if (!wholeWindow_)
        return;
    const bool was = std::exchange(selectingAll_, true);
    grid_.selectAll();
    selectingAll_ = was;
}

void HistoryCommands::updateEnabled()
{
    // Without a listed date window there is nothing to export or print.
    const bool open = database_.history().isOpen();
    copy_->setEnabled(open);
    export_->setEnabled(open);
    print_->setEnabled(open);
}

QString HistoryCommands::selectedRowsText() const
{
    const HistoryDataSet& history = database_.history();
    // By their cells: a row the operator selects leaves out the hidden comment column, so it
    // does not count as a whole selected row.
    std::set<int> rows;
    for (const QModelIndex& cell : grid_.selectionModel()->selectedIndexes())
        rows.insert(cell.row());
    QString text;
    for (int row : rows) {
        QStringList fields;
        for (int column : {HistoryDataSet::DATA, HistoryDataSet::LOCAL, HistoryDataSet::MENSAGEM,
                           HistoryDataSet::COMENTARIO})
            fields << delimitedField(history.index(row, column).data().toString(), u'\t');
        text += fields.join(u'\t') + u'\n';
    }
    return text;
}

void HistoryCommands::copySelectedRows()
{
    if (wholeWindow_ && database_.history().canFetchMore({}) && !fetchWholeWindow())
        return;
    const QString text = selectedRowsText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool HistoryCommands::fetchWholeWindow()
{
    HistoryDataSet& history = database_.history();
    Progress progress(grid_.window(), QStringLiteral("Copiando os eventos…"), progressDelay_);
    // The list says itself why it could not fetch them; what was not fetched is not copied.
    bool failed = false;
    const QMetaObject::Connection failure =
        connect(&history, &HistoryDataSet::fetchFailed, this, [&failed] { failed = true; });
    while (!failed && history.canFetchMore({}) && progress.step())
        history.fetchMore({});
    disconnect(failure);
    return !failed && !progress.cancelled() && !history.canFetchMore({});
}

QDate HistoryCommands::firstDay() const
{
    return database_.history().windowStart().date();
}

QDate HistoryCommands::lastDay() const
{
    // The window runs to midnight after its last day.
    return database_.history().windowEnd().addMSecs(-1).date();
}

QString HistoryCommands::proposedFileName() const
{
    return QStringLiteral("historico-%1-a-%2.csv")
        .arg(firstDay().toString(Qt::ISODate), lastDay().toString(Qt::ISODate));
}

bool HistoryCommands::readListedWindow(const QString& label, HistoryEventSink& sink)
{
    const HistoryDataSet& history = database_.history();
    if (!history.isOpen())
        throw Error(QStringLiteral("Não há eventos listados."));
    Progress progress(grid_.window(), label, progressDelay_);
    ProgressShown shown(sink, progress);
    database_.ReadEvents(history.windowStart(), history.windowEnd(), shown);
    return !progress.cancelled();
}

bool HistoryCommands::exportTo(const QString& path)
{
    // Written beside the file and put in its place only when complete: a cancelled or failed
    // export leaves an earlier file of that name as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("O arquivo %1 não pôde ser criado: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    HistoryCsvWriter writer(file);
    if (!readListedWindow(QStringLiteral("Exportando os eventos…"), writer)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        throw Error(QStringLiteral("O arquivo %1 não pôde ser gravado: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    return true;
}

bool HistoryCommands::printTo(QPrinter& printer)
{
    // Nothing goes to the printer before every event is here. A print system takes the
    // document as it stands when it ends, and ending it is the only way to let go of it: a
    // report cut short by a cancel or by a lost server would come out as half a report, or as
    // a PDF that looks complete. Meanwhile the events wait in a temporary file, so that memory
    // stays flat whatever the size of the window.
    HistoryEventSpool spool;
    if (!readListedWindow(QStringLiteral("Preparando o relatório…"), spool))
        return false;
    // From here on the events come from a file of our own, and a printer that has begun cannot
    // be made to let go of a document: the report is painted whole, with no cancel offered.
    HistoryReport report(printer,
                         {firstDay(), lastDay(), QSysInfo::machineHostName(), Clock::now()});
    printer.setDocName(report.title());
    Progress progress(grid_.window(), QStringLiteral("Imprimindo o relatório…"), progressDelay_,
                      Progress::Cancel::NotOffered);
    ProgressShown shown(report, progress);
    spool.replay(shown);
    report.finish();
    return true;
}

void HistoryCommands::exportWithDialog()
{
    ErrorBox::guard(grid_.window(), [this] {
        // The documents folder where the desktop has one, the home folder otherwise.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
        QString path = QFileDialog::getSaveFileName(
            grid_.window(), QStringLiteral("Exportar eventos"),
            QDir(folder).filePath(proposedFileName()),
            QStringLiteral("Arquivos CSV (*.csv);;Todos os arquivos (*)"));
        if (path.isEmpty())
            return;
        exportTo(path);
    });
}

void HistoryCommands::printWithDialog()
{
    ErrorBox::guard(grid_.window(), [this] {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, grid_.window());
        dialog.setWindowTitle(QStringLiteral("Imprimir eventos"));
        if (dialog.exec() != QDialog::Accepted)
            return;
        printTo(printer);
    });
}

} // namespace vorlen
