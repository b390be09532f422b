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
}

TDatabase::~TDatabase() = default;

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

std::size_t TDatabase::waitingEntries() const
{
    return journal_.unloggedCount();
}

} // namespace vorlen
