#pragma once

#include "site/SiteAlarm.h"

#include <QString>
#include <vector>

namespace vorlen {

// What the lists say of an alarm's attendances, in the order given:
// "atendido por SEGURANCA 07:15:32, RECEPCAO 07:15:40".
QString AttendanceText(const std::vector<SiteAttendance>& attendances);

// The desk that received an event and who attended it, earliest first:
// "RECEPCAO — atendido por SEGURANCA 07:15:32"; the desk alone when nobody attended, and empty
// when the log knows neither.
QString ReceptionText(const QString& desk, std::vector<SiteAttendance> attendances);

} // namespace vorlen
