#include "HistoryCommands.h"

#include "HistoryReport.h"
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "common/Error.h"
#include "eventlog/DB.h"
#include "eventlog/HistoryCsv.h"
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

namespace vorlen {

namespace {

// Passes the events on and shows how far the work has come, in a dialog that can cancel it.
class ProgressShown : public HistoryEventSink
{
public:
    ProgressShown(HistoryEventSink& next, QWidget* window, const QString& label, int delay)
        : next_(next), dialog_(label, QStringLiteral("Cancelar"), 0, 0, window)
    {
        dialog_.setWindowTitle(ErrorBox::title());
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(delay);
        dialog_.setAutoReset(false);
        dialog_.setAutoClose(false);
        dialog_.setValue(0);
    }

    void begin(qint64 count) override
    {
        total_ = count;
        // The bar counts in whole percent, whatever the window's size.
        dialog_.setMaximum(100);
        next_.begin(count);
        clock_.start();
    }

    bool take(const HistoryEvent& event) override
    {
        if (!next_.take(event))
            return false;
        ++done_;
        // Often enough to answer the cancel button at once, seldom enough to cost nothing.
        if (clock_.elapsed() >= 50) {
            clock_.restart();
            dialog_.setValue(
                total_ > 0 ? static_cast<int>(std::min<qint64>(done_ * 100 / total_, 99)) : 0);
        }
        return !dialog_.wasCanceled();
    }

    bool cancelled() const { return dialog_.wasCanceled(); }

private:
    HistoryEventSink& next_;
    QProgressDialog dialog_;
    QElapsedTimer clock_;
    qint64 total_ = 0;
    qint64 done_ = 0;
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
    updateEnabled();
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
    const QString text = selectedRowsText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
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
    ProgressShown progress(sink, grid_.window(), label, progressDelay_);
    database_.ReadEvents(history.windowStart(), history.windowEnd(), progress);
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
    HistoryReport report(printer,
                         {firstDay(), lastDay(), QSysInfo::machineHostName(), Clock::now()});
    printer.setDocName(report.title());
    bool complete = false;
    try {
        complete = readListedWindow(QStringLiteral("Preparando o relatório…"), report);
    } catch (...) {
        // Half a report is not handed to the printer.
        printer.abort();
        throw;
    }
    if (!complete) {
        printer.abort();
        return false;
    }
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
