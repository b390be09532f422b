#pragma once

#include <QDate>
#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QPrinter;
class QTableView;

namespace vorlen {

class HistoryEventSink;
class EventHistory;

// What the operator can do with the history beyond looking at it and commenting: copy the
// selected rows, export every event of the listed date window to a CSV file, and print it as a
// report. The commands sit in the list's context menu; Ctrl+C copies while the list has the
// focus, Ctrl+S and Ctrl+P work anywhere in the window.
class HistoryCommands : public QObject
{
    Q_OBJECT

public:
    // The list shows the event log's history; the commands live as long as the list does.
    HistoryCommands(QTableView& grid, EventHistory& eventHistory);

    // The selected rows as tab-separated text, one line per row in the list's order: date and
    // time, location and message as the list shows them, and the comment. A field with a tab, a
    // quote or a line break is quoted, and one that a spreadsheet would take for a formula gets
    // a leading apostrophe, as delimitedField() writes them.
    QString selectedRowsText() const;
    // Puts selectedRowsText() on the clipboard; nothing happens without a selection. Where
    // every listed row is selected (Ctrl+A) while the date window has rows the list has not
    // fetched yet, those are fetched first, with the progress dialog; a cancel, or a failure to
    // fetch them (which the list reports), copies nothing.
    void copySelectedRows();

    // The first and the last day of the listed date window.
    QDate firstDay() const;
    QDate lastDay() const;
    // "historico-2026-03-07-a-2026-03-14.csv"
    QString proposedFileName() const;

    // Ask for a file or a printer, then export or print; failures are shown in the error box.
    void exportWithDialog();
    void printWithDialog();

    // Export and print without asking. A pending comment is posted first. The events come from
    // the server on the history's thread; meanwhile the window's thread goes on, and a progress
    // dialog, shown once the work takes a moment, can cancel it. A cancelled or failed export
    // leaves no file (what was begun is thrown away once the reading stops), and a cancelled or
    // failed print sends nothing to the printer (or to its PDF file): the report is begun only
    // once every event is here. Return false when cancelled; failures throw.
    bool exportTo(const QString& path);
    bool printTo(QPrinter& printer);

    // How long the work runs before the progress dialog shows up.
    void setProgressDelay(int milliseconds) noexcept { progressDelay_ = milliseconds; }

private:
    // Reads every event of the listed window into the sink on the history's thread, while the
    // window's thread goes on (alarms come up) and the progress shows; false when cancelled.
    // Failures throw. A sink still taken on the history's thread after a cancel is kept there
    // until the reading stops.
    bool readListedWindow(const QString& label, const std::shared_ptr<HistoryEventSink>& sink);
    void updateEnabled();
    // Whether the operator's selection takes in every row of the list.
    bool everyRowSelected() const;
    void selectionChanged();
    void rowsFetched();
    // Fetches every row of the date window into the list; false when cancelled or failed.
    bool fetchWholeWindow();

    QTableView& grid_;
    EventHistory& eventHistory_;
    QAction* copy_;
    QAction* export_;
    QAction* print_;
    int progressDelay_ = 400;
    // Every row is selected (Ctrl+A): the selection stands for the whole date window, so rows
    // that the list fetches later are selected as they come.
    bool wholeWindow_ = false;
    bool selectingAll_ = false;
};

} // namespace vorlen
