// What one alarm costs the alarm window's memory by design: the row it adds to the list of the
// run's alarms, built as the window builds it. Measured as heap in use (mallinfo2) per alarm over
// 10,000 alarms, so the growth of the real program can be held against it.
//
//   bench-row-cost [COUNT]        (runs on the offscreen platform; needs no display)
#include "common/Clock.h"
#include "common/DateTimeText.h"
#include "intake/AlarmDatagram.h"

#include <QApplication>
#include <QTreeWidget>
#include <cstdio>
#include <malloc.h>

using namespace vorlen;

namespace {

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    // The datagram the benchmark's button sends while growing the list.
    const QByteArray datagram = MakeAlarmDatagram("Bench ACK", "latency");

    QTreeWidget list;
    list.setColumnCount(3);
    const auto addRow = [&](const Alarm& alarm) {
        list.addTopLevelItem(
            new QTreeWidgetItem(QStringList{DateTimeText(Clock::now()), TextBeforeNul(alarm.Local),
                                            TextBeforeNul(alarm.Mensagem)}));
    };
    // Warm-up, so that one-off allocations are not counted.
    for (int i = 0; i < 100; ++i)
        addRow(ParseAlarm(datagram));

    const size_t beforeRows = heapInUse();
    for (int i = 0; i < count; ++i)
        addRow(ParseAlarm(datagram));
    const size_t afterRows = heapInUse();

    std::printf("row_bytes %.0f\n", double(afterRows - beforeRows) / count);
    return 0;
}
