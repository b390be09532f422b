#pragma once

#include <QLoggingCategory>
#include <QString>

// What the receiver tells its administrator goes to standard error, which a desktop session keeps
// in its journal: one category per part, so that one part's debug lines can be turned on in the
// field (QT_LOGGING_RULES="vorlen.eventlog.debug=true"). Warnings and information are on by
// default, debug lines off.
Q_DECLARE_LOGGING_CATEGORY(lcProgram)     // vorlen.program: the start, the end, the error box
Q_DECLARE_LOGGING_CATEGORY(lcReceiver)    // vorlen.receiver: the listener and its port
Q_DECLARE_LOGGING_CATEGORY(lcJournal)     // vorlen.journal: the journal of received alarms
Q_DECLARE_LOGGING_CATEGORY(lcEventLog)    // vorlen.eventlog: writing the event log
Q_DECLARE_LOGGING_CATEGORY(lcHistory)     // vorlen.history: the history's connection and queries
Q_DECLARE_LOGGING_CATEGORY(lcSound)       // vorlen.sound: the alarm sound
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)     // vorlen.desktop: the tray, the session bus
Q_DECLARE_LOGGING_CATEGORY(lcSite)        // vorlen.site: the alarms of the site's other desks
Q_DECLARE_LOGGING_CATEGORY(lcSupervision) // vorlen.supervision: the buttons heard and lost
Q_DECLARE_LOGGING_CATEGORY(lcDc09)        // vorlen.dc09: the DC-09 listener, its files and frames

namespace vorlen {

// Writes the lines of the categories above as administrators read them, "vorlen: event log:
// cannot be written: ...", one line each, control characters escaped (withControlsEscaped); Qt's
// own messages go on as Qt writes them.
void InstallDiagnostics();

// The line that the handler writes for a message of one of the categories above (without its
// line break); empty for any other category.
QString DiagnosticLine(const char* category, const QString& message);

} // namespace vorlen
