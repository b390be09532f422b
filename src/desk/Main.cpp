#include "Main.h"

#include "ResourcePaths.h"
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "gui/DesignFont.h"
#include "gui/PlainText.h"
#include "gui/WindowPlacement.h"
#include "ui_Main.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLocale>
#include <QTimer>
#include <algorithm>

namespace vorlen {

namespace {

// Where a row keeps the identity of its alarm.
constexpr int JournalRole = Qt::UserRole;
constexpr int SequenceRole = Qt::UserRole + 1;

// The text cut where no label or row could show more, marked as cut.
QString ShownText(const QString& text)
{
    if (text.size() <= TMainForm::maxShownCharacters)
        return text;
    return text.left(TMainForm::maxShownCharacters - 1) + QChar(0x2026);
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::TMainForm>())
{
    ui->setupUi(this);
    setFixedSize(size());
    // Qt paints every window into a back buffer first, so the colour change does not flicker.
    setColor(Qt::red);
    // The caption sizes itself to its text, as the substituted font may be wider.
    ui->activeAlarmsCaption->adjustSize();
    ui->imgAtencao->setPixmap(QPixmap(QString::fromLatin1(resource::warningPicture)));
    designFont_ = ui->lbLocal->font();

    // The date and time of a row fit the column's designed width in every locale only in
    // Tahoma's width.
    ui->listaAtivos->setFont(withTahomaOrCondensed(ui->listaAtivos->font()));
    QHeaderView* header = ui->listaAtivos->header();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->resizeSection(0, 120);
    header->resizeSection(1, 100);
    header->resizeSection(2, 200);
    // The selection shows only while the list has the focus.
    QPalette listPalette = ui->listaAtivos->palette();
    listPalette.setColor(QPalette::Inactive, QPalette::Highlight,
                         listPalette.color(QPalette::Inactive, QPalette::Base));
    listPalette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         listPalette.color(QPalette::Inactive, QPalette::Text));
    ui->listaAtivos->setPalette(listPalette);

    timerCor_ = new QTimer(this);
    timerCor_->setInterval(1000);
    connect(timerCor_, &QTimer::timeout, this, &TMainForm::timerCorTimer);

    connect(ui->btSilenciar, &QPushButton::clicked, this, &TMainForm::btSilenciarClick);
    connect(ui->btFechar, &QPushButton::clicked, this, &TMainForm::btFecharClick);
    // An alarm takes the keyboard focus from whatever the operator was typing into. A button
    // that kept the focus from a click would take a typed Space or Enter for its own: the
    // buttons get the focus only by Tab, and their access keys are the deliberate way in.
    for (QPushButton* button : {ui->btSilenciar, ui->btFechar})
        button->setFocusPolicy(Qt::TabFocus);

    CentreOnScreen(*this);
    showSoundFault(QString());
    showButtonTrouble(QString());
}

TMainForm::~TMainForm() = default;

QColor TMainForm::color() const
{
    return palette().color(QPalette::Window);
}

void TMainForm::setColor(const QColor& color)
{
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, color);
    setPalette(windowPalette);
}

void TMainForm::showSoundFault(const QString& fault)
{
    ui->soundFault->setText(fault);
    ui->soundFault->setVisible(!fault.isEmpty());
}

void TMainForm::showButtonTrouble(const QString& trouble)
{
    ui->buttonTrouble->setText(trouble);
    ui->buttonTrouble->setVisible(!trouble.isEmpty());
}

void TMainForm::ShowAlarm(const Alarm& alarm)
{
    ReceivedAlarm received;
    received.alarm = alarm;
    received.received = Clock::now();
    ShowAlarms({received});
}

void TMainForm::ShowAlarms(const std::vector<ReceivedAlarm>& alarms)
{
    if (alarms.empty())
        return;
    ListAlarms(alarms);
    bringUp();
}

void TMainForm::ListAlarms(const std::vector<ReceivedAlarm>& alarms)
{
    if (alarms.empty())
        return;
    // One relayout and paint for the whole batch.
    setUpdatesEnabled(false);
    // Of a batch larger than the list, only the rows that it keeps are made.
    const auto listed = static_cast<std::ptrdiff_t>(
        std::min<std::size_t>(alarms.size(), static_cast<std::size_t>(maxListedAlarms)));
    QList<QTreeWidgetItem*> rows;
    rows.reserve(listed);
    for (auto alarm = alarms.end() - listed; alarm != alarms.end(); ++alarm)
        rows.append(rowOf(*alarm));
    earlier_ += static_cast<qint64>(alarms.size()) - listed;
    showLocation(alarms.back());
    ui->lbMensagem->setText(ShownText(TextBeforeNul(alarms.back().alarm.Mensagem)));
    // Appended without selecting them or scrolling to them.
    ui->listaAtivos->addTopLevelItems(rows);
    dropOldestRows();
    setUpdatesEnabled(true);
}

QTreeWidgetItem* TMainForm::rowOf(const ReceivedAlarm& alarm) const
{
    auto* row = new QTreeWidgetItem(QStringList{DateTimeText(alarm.received), LocationOf(alarm),
                                                ShownText(TextBeforeNul(alarm.alarm.Mensagem))});
    row->setData(0, JournalRole, QVariant::fromValue(alarm.journal));
    row->setData(0, SequenceRole, QVariant::fromValue(alarm.sequence));
    return row;
}

void TMainForm::dropOldestRows()
{
    QTreeWidget* list = ui->listaAtivos;
    const int first = earlierRow_ ? 1 : 0;
    const int excess = list->topLevelItemCount() - first - maxListedAlarms;
    if (excess > 0) {
        list->model()->removeRows(first, excess);
        earlier_ += excess;
    }
    if (earlier_ == 0)
        return;
    if (!earlierRow_) {
        earlierRow_ = new QTreeWidgetItem;
        // A line to read, not an alarm to select.
        earlierRow_->setFlags(Qt::ItemIsEnabled);
        QFont italic = list->font();
        italic.setItalic(true);
        earlierRow_->setFont(0, italic);
        list->insertTopLevelItem(0, earlierRow_);
        earlierRow_->setFirstColumnSpanned(true);
    }
    earlierRow_->setText(0, EarlierAlarmsText(earlier_));
}

QString TMainForm::EarlierAlarmsText(qint64 count)
{
    // The operator reads Portuguese, with its own thousands separator, whatever the locale.
    const QString number = QLocale(QLocale::Portuguese, QLocale::Brazil).toString(count);
    return count == 1 ? QStringLiteral("e mais 1 alarme")
                      : QStringLiteral("e mais %1 alarmes").arg(number);
}

void TMainForm::bringUp()
{
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    show();
    raise();
    activateWindow();
    // Whatever the operator types next lands in the list, where no key acts on the alarm.
    ui->listaAtivos->setFocus(Qt::OtherFocusReason);
    emit alarmRaised();

    // An alarm on an alarm keeps the rhythm of the flashing.
    if (!timerCor_->isActive())
        timerCor_->start();
}

QString TMainForm::LocationOf(const ReceivedAlarm& alarm)
{
    const QString local = ShownText(LocationText(alarm.alarm.Local));
    if (alarm.receivedBy.isEmpty())
        return local;
    return QStringLiteral("%1 — recebido por %2").arg(local, alarm.receivedBy);
}

void TMainForm::showLocation(const ReceivedAlarm& alarm)
{
    QLabel* label = ui->lbLocal;
    const QString text = LocationOf(alarm);
    label->setText(text);
    // The designed size holds a location; with the receiving desk's name the text takes a smaller
    // size where it would not fit, so that both stay readable.
    QFont font = designFont_;
    if (!alarm.receivedBy.isEmpty()) {
        while (font.pointSizeF() > 8 && QFontMetrics(font).horizontalAdvance(text) > label->width())
            font.setPointSizeF(font.pointSizeF() - 1);
    }
    label->setFont(font);
}

void TMainForm::ShowAttendance(quint64 journal, quint64 sequence, const QString& text)
{
    QTreeWidget* list = ui->listaAtivos;
    constexpr int column = 3;
    if (list->columnCount() <= column) {
        // The attendance takes room from the message, which the label above shows in full.
        list->setColumnCount(column + 1);
        list->headerItem()->setText(column, QStringLiteral("Atendimento"));
        list->header()->resizeSection(2, 60);
        list->header()->resizeSection(column, 180);
    }
    for (int index = earlierRow_ ? 1 : 0; index < list->topLevelItemCount(); ++index) {
        QTreeWidgetItem* row = list->topLevelItem(index);
        if (row->data(0, JournalRole).toULongLong() == journal &&
            row->data(0, SequenceRole).toULongLong() == sequence) {
            row->setText(column, text);
            // Desks' names come from the settings of other machines: shown as written.
            row->setToolTip(column, PlainText::asRichText(text));
        }
    }
}

void TMainForm::timerCorTimer()
{
    const QColor current = color();
    if (current == QColor(Qt::red))
        setColor(Qt::yellow);
    else if (current == QColor(Qt::yellow))
        setColor(Qt::red);
}

void TMainForm::btSilenciarClick()
{
    emit silenced();
}

void TMainForm::btFecharClick()
{
    emit silenced();
    hide();
    emit alarmsPutAway();
    timerCor_->stop();
}

void TMainForm::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    FormPaint();
}

void TMainForm::FormPaint()
{
    if (!firstPaint)
        return;
    firstPaint = false;
    // Hidden once this paint is over; alarms are shown only from then on, so an alarm that came
    // in during start-up stays on screen.
    QMetaObject::invokeMethod(
        this,
        [this] {
            hide();
            emit firstPaintDone();
        },
        Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    bool CanClose = true;
    FormCloseQuery(CanClose);
    if (!CanClose)
        event->ignore();
}

void TMainForm::FormCloseQuery(bool& CanClose)
{
    CanClose = false;
}

} // namespace vorlen
