#include "AttendanceText.h"

#include <QStringList>
#include <algorithm>

namespace vorlen {

QString AttendanceText(const std::vector<SiteAttendance>& attendances)
{
    QStringList parts;
    for (const SiteAttendance& attendance : attendances)
        parts << QStringLiteral("%1 %2").arg(
            attendance.desk, attendance.attended.toString(QStringLiteral("HH:mm:ss")));
    return QStringLiteral("atendido por ") + parts.join(QStringLiteral(", "));
}

QString ReceptionText(const QString& desk, std::vector<SiteAttendance> attendances)
{
    if (attendances.empty())
        return desk;
    std::stable_sort(attendances.begin(), attendances.end(),
                     [](const auto& a, const auto& b) { return a.attended < b.attended; });
    const QString attended = AttendanceText(attendances);
    return desk.isEmpty() ? attended : desk + QStringLiteral(" — ") + attended;
}

} // namespace vorlen
