// Texts from outside (a location or a message from anyone on the network, a desk's name from
// another machine's settings, the server's words) against every place of the desk that shows
// them: each is read as it was written, never as a picture, a table, a link or formatting.
#include "gui/PlainText.h"

#include "desk/Main.h"
#include "desk/TrayIcon.h"
#include "gui/ErrorBox.h"
#include "supervision/ButtonsWindow.h"
#include "supervision/Supervision.h"
#include "support/CaseTable.h"
#include "support/Wait.h"
#include "ui_Main.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

namespace vorlen {
namespace {

using namespace std::chrono_literals;

struct Outside
{
    const char* name;
    QString text;
};

NAMED_CASE_TABLE(PlainTextEverywhere, Outside);

// What a rich text shows: its characters, as the operator reads them.
QString rendered(const QString& html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// What a label shows of its text: Qt reads a text that looks like HTML as HTML unless the label
// is told that its text is plain. Qt's tooltips read their text the same way.
QString shownBy(Qt::TextFormat format, const QString& text)
{
    const bool rich =
        format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? rendered(text) : text;
}

QString shownBy(const QLabel& label)
{
    return shownBy(label.textFormat(), label.text());
}

// The characters as read: blanks and line breaks are how the place lays the text out, and rich
// text makes one blank of several.
QString read(const QString& text)
{
    return text.simplified();
}

// The tooltip that Qt shows at `position` of a widget, as its label shows it; "" when none came.
QString toolTipAt(QWidget& widget, const QPoint& position)
{
    QHelpEvent help(QEvent::ToolTip, position, widget.mapToGlobal(position));
    QApplication::sendEvent(&widget, &help);
    QString shown;
    test::waitUntil(
        [&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                const auto* tip = qobject_cast<QLabel*>(window);
                if (tip && window->inherits("QTipLabel") && window->isVisible()) {
                    shown = shownBy(*tip);
                    return true;
                }
            }
            return false;
        },
        5s);
    return shown;
}

// The next message box of this process as its label shows it, answered with its escape button.
class NextMessageBox
{
public:
    NextMessageBox()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                shown = shownBy(*label);
            box->done(QMessageBox::No);
        });
        timer_.start();
    }

    QString shown;

private:
    QTimer timer_;
};

class PlainTextPlace : public PlainTextEverywhere
{
protected:
    void TearDown() override
    {
        // Whatever tooltip a case left up goes before the next case's.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("QTipLabel"))
                window->hide();
    }

    const QString& text() const { return GetParam().text; }

    void expectRead(const QString& shown, const QString& written) const
    {
        EXPECT_EQ(read(shown), read(written)) << "shown: " << shown.toStdString();
    }

    // An alarm in the alarm window, received by another desk of the site when `desk` is set.
    void showAlarm(TMainForm& form, const QString& local, const QString& mensagem,
                   const QString& desk = {})
    {
        ReceivedAlarm alarm;
        alarm.alarm = {local, mensagem};
        alarm.received = QDateTime::currentDateTime();
        alarm.journal = 7;
        alarm.sequence = 1;
        alarm.receivedBy = desk;
        form.ShowAlarms({alarm});
        ASSERT_TRUE(test::waitUntil([&] { return form.isVisible(); }));
    }
};

TEST_P(PlainTextPlace, AlarmWindowLabelsAndList)
{
    TMainForm form;
    showAlarm(form, text(), text());
    expectRead(shownBy(*form.form()->lbLocal), text());
    expectRead(shownBy(*form.form()->lbMensagem), text());
    const QTreeWidgetItem* row = form.form()->listaAtivos->topLevelItem(0);
    ASSERT_NE(row, nullptr);
    // A list shows its items' texts as they are.
    EXPECT_EQ(row->text(1), text());
    EXPECT_EQ(row->text(2), text());
    form.showButtonTrouble(text());
    expectRead(shownBy(*form.form()->buttonTrouble), text());
}

TEST_P(PlainTextPlace, ReceivingDeskOnTheAlarmWindow)
{
    TMainForm form;
    showAlarm(form, QStringLiteral("Sala 12"), QStringLiteral("Alarme"), text());
    expectRead(shownBy(*form.form()->lbLocal), QStringLiteral("Sala 12 — recebido por ") + text());
    EXPECT_EQ(form.form()->listaAtivos->topLevelItem(0)->text(1),
              QStringLiteral("Sala 12 — recebido por ") + text());
}

// The attendance's column and its tooltip, as Qt shows it when the pointer rests there.
TEST_P(PlainTextPlace, AttendanceOnTheAlarmList)
{
    TMainForm form;
    showAlarm(form, QStringLiteral("Sala 12"), QStringLiteral("Alarme"));
    const QString attendance = QStringLiteral("atendido por ") + text() + QStringLiteral(" 07:15");
    form.ShowAttendance(7, 1, attendance);
    QTreeWidget* list = form.form()->listaAtivos;
    EXPECT_EQ(list->topLevelItem(0)->text(3), attendance);
    const QRect row = list->visualItemRect(list->topLevelItem(0));
    const QPoint inColumn(list->header()->sectionViewportPosition(3) + 10, row.center().y());
    expectRead(toolTipAt(*list->viewport(), inColumn), attendance);
}

// The icon's tooltip in the rig's XEmbed tray, whose tooltip is Qt's own; and what a
// StatusNotifierItem host, which reads markup, is given.
TEST_P(PlainTextPlace, TrayIconToolTip)
{
    TrayIcon tray;
    tray.show();
    const QString health = QStringLiteral("Vorlen\nBotão sem sinal: ") + text();
    tray.showHealth(false, health);
    expectRead(shownBy(Qt::AutoText, tray.icon()->toolTip()), health);
    expectRead(rendered(PlainText::asMarkup(health)), health);
}

TEST_P(PlainTextPlace, ButtonsWindowListAndQuestion)
{
    Supervision supervision{{}, ButtonStore(QString()), [](const QString&, const QString&) {
                            }};
    supervision.heard({text(), QStringLiteral("10.0.0.1"), 60, true});
    ButtonsWindow window{supervision};
    window.show();
    ASSERT_EQ(window.list()->topLevelItemCount(), 1);
    EXPECT_EQ(window.list()->topLevelItem(0)->text(0), text());
    window.list()->topLevelItem(0)->setSelected(true);
    NextMessageBox question;
    window.retireButton()->click();
    EXPECT_TRUE(read(question.shown).contains(read(text()))) << question.shown.toStdString();
    EXPECT_TRUE(question.shown.startsWith(QStringLiteral("Retirar o botão ")))
        << question.shown.toStdString();
    EXPECT_EQ(window.list()->topLevelItemCount(), 1) << "answered No";
}

TEST_P(PlainTextPlace, ErrorBox)
{
    NextMessageBox box;
    ErrorBox::show(QStringLiteral("O servidor disse: ") + text(), nullptr);
    expectRead(box.shown, ErrorBox::text(QStringLiteral("O servidor disse: ") + text()));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PlainTextPlace,
    testing::Values(
        Outside{"Bold", QStringLiteral("<b>Sala 12</b>")},
        Outside{"Picture", QStringLiteral("<img src=\"file:///usr/share/icons/hicolor/48x48/apps/"
                                          "vorlen.png\" width=2000 height=2000>Sala")},
        Outside{"WideTable",
                QStringLiteral("<table width=5000><tr><td>Sala</td><td>3</td></tr></table>")},
        Outside{"Link", QStringLiteral("<a href=\"http://example.invalid/\">abrir</a>")},
        Outside{"Entities", QStringLiteral("&lt;b&gt; &amp; &#169;")},
        Outside{"QtMark", QStringLiteral("<qt>Sala</qt>")},
        Outside{"Doctype", QStringLiteral("<!DOCTYPE html><p>Sala</p>")},
        Outside{"UnclosedTag", QStringLiteral("Sala <3 e <b")},
        Outside{"LineBreaks", QStringLiteral("Sala 3\r\nvorlen: forjada")},
        Outside{"TerminalEscape", QStringLiteral("\x1b[31mvermelho\x1b[0m")},
        Outside{"Tab", QStringLiteral("Sala\t12")},
        Outside{"C1", QStringLiteral("Sala\u0085 12\u009b")}),
    test::caseName);

} // namespace
} // namespace vorlen
