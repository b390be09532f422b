#include "DB.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "eventlog/Journal.h"

namespace vorlen {

TDatabase::TDatabase(const ConnectionSettings& settings, Journal& journal, QObject* parent)
    : QObject(parent), journal_(journal), writer_(settings, journal), source_(settings),
      Historico(source_)
{
    LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema inicializado"));
    // The history's first list holds the start entry of this run. A server that does not answer
    // is given the time of one attempt to connect; the history then finds it out for itself.
    writer_.waitUntilWritten(std::chrono::seconds(ConnectionSettings::connectTimeoutSeconds + 2));
}

TDatabase::~TDatabase()
{
    try {
        Historico.post();
    } catch (...) {
        // Nobody is left to tell; the comment is lost as with a crash.
    }
    Historico.close();
}

void TDatabase::LogEvent(const QString& local, const QString& mensagem) noexcept
{
    try {
        if (!journal_.appendProgramEntry(Clock::now(), local.toLatin1(), mensagem.toLatin1()))
            qCWarning(lcEventLog).noquote()
                << QStringLiteral("the entry \"%1\" could not be kept").arg(mensagem);
    } catch (...) {
        // Not even memory for it: the entry is lost like any other failed one.
    }
    writeJournal();
}

void TDatabase::writeJournal() noexcept
{
    writer_.write();
}

void TDatabase::OpenHistory(const QDateTime& start, const QDateTime& end)
{
    Historico.open(start, end);
}

void TDatabase::ReadEvents(const QDateTime& start, const QDateTime& end, HistoryEventSink& sink)
{
    Historico.post();
    source_.readEvents(start, end, sink);
}

std::size_t TDatabase::waitingEntries() const
{
    return journal_.unloggedCount();
}

} // namespace vorlen
