#include "DB.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"
#include "common/Error.h"
#include "journal/Journal.h"

namespace vorlen {

TDatabase::TDatabase(const ConnectionSettings& settings, Journal& journal, QObject* parent)
    : QObject(parent), journal_(journal), writer_(settings, journal)
{
    LogEvent(QStringLiteral("SISTEMA"), QStringLiteral("Sistema inicializado"));
    // The history's first list holds the start entry of this run: the history's thread waits
    // for it, the window's thread does not. A server that does not answer is given the time of
    // one attempt to connect; the history then finds it out for itself.
    historyThread_ = std::make_unique<HistoryThread>(settings, [this] {
        writer_.waitUntilWritten(
            std::chrono::seconds(ConnectionSettings::connectTimeoutSeconds + 2));
    });
    Historico = std::make_unique<HistoryDataSet>(*historyThread_);
}

TDatabase::~TDatabase()
{
    endHistory();
    // Nobody is left for the answers still to come.
    Historico.reset();
    historyThread_.reset();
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
    Historico->open(start, end);
}

void TDatabase::ReadEvents(const QDateTime& start, const QDateTime& end,
                           std::shared_ptr<HistoryEventSink> sink, QObject* context,
                           std::function<void(const std::optional<QString>&)> done)
{
    Historico->post();
    Historico->afterComment(
        context,
        [start, end, sink = std::move(sink)](HistorySource& source) -> std::optional<QString> {
            try {
                source.readEvents(start, end, *sink);
                return std::nullopt;
            } catch (const std::exception& error) {
                return MessageOf(error);
            }
        },
        std::move(done));
}

HistorySource::State TDatabase::historyState()
{
    return historyThread_->inspect([](const HistorySource& source) { return source.state(); });
}

void TDatabase::endHistory()
{
    if (!historyThread_)
        return;
    // A comment typed and never posted reaches the server before the history transaction
    // ends; a failure goes untold, nobody being left to hear of it.
    if (Historico)
        Historico->post();
    historyThread_->requestFinish();
}

bool TDatabase::finishHistory(std::chrono::milliseconds timeout)
{
    endHistory();
    return historyThread_->finish(timeout);
}

std::size_t TDatabase::waitingEntries() const
{
    return journal_.unloggedCount();
}

} // namespace vorlen
