#include "HistoryCommands.h"

#include "HistoryReport.h"
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "common/Error.h"
#include "gui/ErrorBox.h"
#include "history/EventHistory.h"
#include "history/HistoryCsv.h"
#include "history/HistoryEventSpool.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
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

// How far work on the history's thread has come, and whether the operator has cancelled it: the
// history's thread counts, the window's thread looks.
struct Counters
{
    std::atomic<qint64> total{0};
    std::atomic<qint64> done{0};
    std::atomic<bool> cancelled{false};
};

// Waits for work that the history's thread does, in an event loop of the window's own thread, so
// that alarms go on coming up meanwhile: shows how far the work has come in a dialog that comes
// up once it takes a moment and can cancel it.
class Waiting
{
public:
    Waiting(QWidget* window, const QString& label, int delay)
        : dialog_(label, QStringLiteral("Cancelar"), 0, 0, window), delay_(delay)
    {
        dialog_.setWindowTitle(ErrorBox::title());
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setAutoReset(false);
        dialog_.setAutoClose(false);
        // Shown by the tick below, once the work takes a moment.
        dialog_.setMinimumDuration(std::numeric_limits<int>::max());
        dialog_.reset();
        QObject::connect(&dialog_, &QProgressDialog::canceled, &context_, [this] { cancel(); });
        QObject::connect(&tick_, &QTimer::timeout, &context_, [this] {
            // Cancelled also without the button (cancel() tells no one).
            if (dialog_.wasCanceled())
                cancel();
            else
                show();
        });
        sinceStart_.start();
    }

    ~Waiting()
    {
        // The work stops at its next step, when nobody waits for it any more.
        counters_->cancelled = true;
    }

    // For the answer to come to: gone with this object, and the answer with it.
    QObject* context() { return &context_; }
    const std::shared_ptr<Counters>& counters() const { return counters_; }

    // Runs the window's thread's events until finish(); false when the operator cancelled, or the
    // program ended, first.
    bool wait()
    {
        if (finished_)
            return true;
        show();
        tick_.start(progressIntervalMs);
        loop_.exec();
        tick_.stop();
        dialog_.hide();
        if (!finished_)
            counters_->cancelled = true;
        return finished_;
    }

    void finish()
    {
        finished_ = true;
        loop_.quit();
    }

private:
    void cancel()
    {
        counters_->cancelled = true;
        loop_.quit();
    }

    void show()
    {
        const qint64 total = counters_->total;
        if (total > 0) {
            dialog_.setMaximum(100);
            dialog_.setValue(static_cast<int>(std::min<qint64>(counters_->done * 100 / total, 99)));
        }
        if (!dialog_.isVisible() && sinceStart_.elapsed() >= delay_)
            dialog_.show();
    }

    QObject context_;
    QProgressDialog dialog_;
    QEventLoop loop_;
    QTimer tick_;
    QElapsedTimer sinceStart_;
    int delay_;
    bool finished_ = false;
    std::shared_ptr<Counters> counters_ = std::make_shared<Counters>();
};

// On the history's thread: passes the events on and counts them, until the operator cancels.
class Counted : public HistoryEventSink
{
public:
    Counted(std::shared_ptr<HistoryEventSink> next, std::shared_ptr<Counters> counters)
        : next_(std::move(next)), counters_(std::move(counters))
    {}

    void begin(qint64 count) override
    {
        counters_->total = count;
        next_->begin(count);
    }

    bool take(const HistoryEvent& event) override
    {
        if (counters_->cancelled)
            return false;
        ++counters_->done;
        return next_->take(event);
    }

private:
    std::shared_ptr<HistoryEventSink> next_;
    std::shared_ptr<Counters> counters_;
};

// The export's file with its writer, kept by whichever of the two threads lets go of it last: a
// file never committed is thrown away with it.
class CsvExport : public HistoryEventSink
{
public:
    explicit CsvExport(const QString& path) : file_(path), writer_(file_)
    {
        if (!file_.open(QIODevice::WriteOnly))
            throw Error(QStringLiteral("O arquivo %1 não pôde ser criado: %2")
                            .arg(QDir::toNativeSeparators(path), file_.errorString()));
    }

    void begin(qint64 count) override { writer_.begin(count); }
    bool take(const HistoryEvent& event) override { return writer_.take(event); }

    void commit()
    {
        if (!file_.commit())
            throw Error(QStringLiteral("O arquivo %1 não pôde ser gravado: %2")
                            .arg(QDir::toNativeSeparators(file_.fileName()), file_.errorString()));
    }

private:
    // Written beside the file and put in its place only when complete: a cancelled or failed
    // export leaves an earlier file of that name as it was.
    QSaveFile file_;
    HistoryCsvWriter writer_;
};

} // namespace

HistoryCommands::HistoryCommands(QTableView& grid, EventHistory& eventHistory)
    : QObject(&grid), grid_(grid), eventHistory_(eventHistory)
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

    HistoryDataSet& history = eventHistory_.history();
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
    const HistoryDataSet& history = eventHistory_.history();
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
    const bool open = eventHistory_.history().isOpen();
    copy_->setEnabled(open);
    export_->setEnabled(open);
    print_->setEnabled(open);
}

QString HistoryCommands::selectedRowsText() const
{
    const HistoryDataSet& history = eventHistory_.history();
    // By their cells: a row the operator selects leaves out the hidden comment column, so it
    // does not count as a whole selected row.
    std::set<int> rows;
    for (const QModelIndex& cell : grid_.selectionModel()->selectedIndexes())
        rows.insert(cell.row());
    QString text;
    for (int row : rows) {
        QStringList fields;
        for (int column : {HistoryDataSet::DATA, HistoryDataSet::LOCAL, HistoryDataSet::MESA,
                           HistoryDataSet::MENSAGEM, HistoryDataSet::COMENTARIO})
            fields << delimitedField(history.index(row, column).data().toString(), u'\t');
        text += fields.join(u'\t') + u'\n';
    }
    return text;
}

void HistoryCommands::copySelectedRows()
{
    if (wholeWindow_ && eventHistory_.history().canFetchMore({}) && !fetchWholeWindow())
        return;
    const QString text = selectedRowsText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool HistoryCommands::fetchWholeWindow()
{
    HistoryDataSet& history = eventHistory_.history();
    Waiting waiting(grid_.window(), QStringLiteral("Copiando os eventos…"), progressDelay_);
    // The list says itself why it could not fetch them; what was not fetched is not copied, nor
    // what a new query has replaced meanwhile.
    bool failed = false;
    const auto next = [&] {
        if (history.canFetchMore({}))
            history.fetchMore({});
        else
            waiting.finish();
    };
    const QMetaObject::Connection connections[] = {
        connect(&history, &HistoryDataSet::fetched, waiting.context(), next),
        connect(&history, &HistoryDataSet::fetchFailed, waiting.context(),
                [&] {
                    failed = true;
                    waiting.finish();
                }),
        connect(&history, &QAbstractItemModel::modelReset, waiting.context(), [&] {
            failed = true;
            waiting.finish();
        })};
    next();
    const bool completed = waiting.wait();
    for (const QMetaObject::Connection& connection : connections)
        disconnect(connection);
    return completed && !failed && !history.canFetchMore({});
}

QDate HistoryCommands::firstDay() const
{
    return eventHistory_.history().windowStart().date();
}

QDate HistoryCommands::lastDay() const
{
    // The window runs to midnight after its last day.
    return eventHistory_.history().windowEnd().addMSecs(-1).date();
}

QString HistoryCommands::proposedFileName() const
{
    return QStringLiteral("historico-%1-a-%2.csv")
        .arg(firstDay().toString(Qt::ISODate), lastDay().toString(Qt::ISODate));
}

bool HistoryCommands::readListedWindow(const QString& label,
                                       const std::shared_ptr<HistoryEventSink>& sink)
{
    const HistoryDataSet& history = eventHistory_.history();
    if (!history.isOpen())
        throw Error(QStringLiteral("Não há eventos listados."));
    Waiting waiting(grid_.window(), label, progressDelay_);
    std::optional<QString> failure;
    eventHistory_.ReadEvents(history.windowStart(), history.windowEnd(),
                             std::make_shared<Counted>(sink, waiting.counters()), waiting.context(),
                             [&](const std::optional<QString>& answer) {
                                 failure = answer;
                                 waiting.finish();
                             });
    if (!waiting.wait())
        return false;
    if (failure)
        throw Error(*failure);
    return !waiting.counters()->cancelled;
}

bool HistoryCommands::exportTo(const QString& path)
{
    const auto file = std::make_shared<CsvExport>(path);
    if (!readListedWindow(QStringLiteral("Exportando os eventos…"), file))
        return false;
    file->commit();
    return true;
}

bool HistoryCommands::printTo(QPrinter& printer)
{
    // Nothing goes to the printer before every event is here. A print system takes the
    // document as it stands when it ends, and ending it is the only way to let go of it: a
    // report cut short by a cancel or by a lost server would come out as half a report, or as
    // a PDF that looks complete. Meanwhile the events wait in a temporary file, so that memory
    // stays flat whatever the size of the window.
    const auto spool = std::make_shared<HistoryEventSpool>();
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
    spool->replay(shown);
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
