#include "Diagnostics.h"

#include "EscapedText.h"

#include <QByteArray>
#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcProgram, "vorlen.program", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReceiver, "vorlen.receiver", QtInfoMsg)
Q_LOGGING_CATEGORY(lcJournal, "vorlen.journal", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEventLog, "vorlen.eventlog", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHistory, "vorlen.history", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSound, "vorlen.sound", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDesktop, "vorlen.desktop", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSite, "vorlen.site", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSupervision, "vorlen.supervision", QtInfoMsg)
Q_LOGGING_CATEGORY(lcDc09, "vorlen.dc09", QtInfoMsg)

namespace vorlen {

namespace {

struct Part
{
    const char* category;
    // What the line names after "vorlen: ", or nothing for the program as a whole.
    const char* name;
};

constexpr Part parts[] = {
    {"vorlen.program", nullptr},           {"vorlen.receiver", "receiver"},
    {"vorlen.journal", "journal"},         {"vorlen.eventlog", "event log"},
    {"vorlen.history", "history"},         {"vorlen.sound", "sound"},
    {"vorlen.desktop", nullptr},           {"vorlen.site", "site"},
    {"vorlen.supervision", "supervision"}, {"vorlen.dc09", "DC-09"},
};

const Part* partOf(const char* category)
{
    if (!category)
        return nullptr;
    for (const Part& part : parts)
        if (std::strcmp(part.category, category) == 0)
            return &part;
    return nullptr;
}

QtMessageHandler qtHandler = nullptr;

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString line = DiagnosticLine(context.category, message);
    if (line.isEmpty()) {
        if (qtHandler)
            qtHandler(type, context, message);
        return;
    }
    // One write per line, so that lines of several threads never mix.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QString DiagnosticLine(const char* category, const QString& message)
{
    const Part* part = partOf(category);
    if (!part)
        return {};
    // Messages carry texts from outside (locations, desks' names, the server's words): one
    // line each, whatever they hold.
    const QString text = withControlsEscaped(message);
    if (!part->name)
        return QStringLiteral("vorlen: ") + text;
    return QStringLiteral("vorlen: %1: %2").arg(QLatin1String(part->name), text);
}

void InstallDiagnostics()
{
    const QtMessageHandler previous = qInstallMessageHandler(writeLine);
    if (previous != writeLine)
        qtHandler = previous;
}

} // namespace vorlen
