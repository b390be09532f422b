#pragma once

#include <QDate>
#include <QObject>
#include <QString>

class QAction;
class QPrinter;
class QTableView;

namespace vorlen {

class HistoryEventSink;
class TDatabase;

// What the operator can do with the history beyond looking at it and commenting: copy the
// selected rows, export every event of the listed date window to a CSV file, and print it as a
// report. The commands sit in the list's context menu; Ctrl+C copies while the list has the
// focus, Ctrl+S and Ctrl+P work anywhere in the window.
class HistoryCommands : public QObject
{
    Q_OBJECT

public:
    // The list shows the event log's history; the commands live as long as the list does.
    HistoryCommands(QTableView& grid, TDatabase& database);

    QAction* copyAction() const noexcept { return copy_; }
    QAction* exportAction() const noexcept { return export_; }
    QAction* printAction() const noexcept { return print_; }

    // The selected rows as tab-separated text, one line per row in the list's order: date and
    // time, location and message as the list shows them, and the comment. A field with a tab, a
    // quote or a line break is quoted, as spreadsheets expect.
    QString selectedRowsText() const;
    // Puts selectedRowsText() on the clipboard; nothing happens without a selection.
    void copySelectedRows();

    // The first and the last day of the listed date window.
    QDate firstDay() const;
    QDate lastDay() const;
    // "historico-2026-03-07-a-2026-03-14.csv"
    QString proposedFileName() const;

    // Ask for a file or a printer, then export or print; failures are shown in the error box.
    void exportWithDialog();
    void printWithDialog();

    // Export and print without asking. A pending comment is posted first. While the events come
    // from the server a progress dialog, shown once the work takes a moment, can cancel it;
    // a cancelled export leaves no file. Return false when cancelled; failures throw.
    bool exportTo(const QString& path);
    bool printTo(QPrinter& printer);

    // How long the work runs before the progress dialog shows up.
    void setProgressDelay(int milliseconds) noexcept { progressDelay_ = milliseconds; }

private:
    bool readListedWindow(const QString& label, HistoryEventSink& sink);
    void updateEnabled();

    QTableView& grid_;
    TDatabase& database_;
    QAction* copy_;
    QAction* export_;
    QAction* print_;
    int progressDelay_ = 400;
};

} // namespace vorlen
