#include "Supervision.h"

#include "common/Clock.h"
#include "common/Diagnostics.h"

#include <algorithm>

namespace vorlen {

namespace {

// However far the next loss, the timer looks again at least this often, so that a change of the
// system's clock cannot keep a loss untold for long.
constexpr qint64 longestSleepMs = 60 * 1000;

} // namespace

Supervision::Supervision(SupervisionSettings settings, ButtonStore store, LogEntry log,
                         QObject* parent)
    : QObject(parent), supervision_(settings), store_(std::move(store)), log_(std::move(log))
{
    supervision_.restore(store_.load(), Clock::nowUtc());
    // A coarse timer may be 5 % late: minutes, for a long interval.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Supervision::check);
    schedule();
}

void Supervision::heard(const ButtonHeard& heard)
{
    if (supervision_.heard(heard, Clock::nowUtc()))
        changes_.request();
}

void Supervision::check()
{
    supervision_.lapse(Clock::nowUtc());
    takeChanges();
}

bool Supervision::retire(const QString& location)
{
    if (!supervision_.retire(location))
        return false;
    qCInfo(lcSupervision).noquote() << QStringLiteral("%1 retired").arg(location);
    store_.save(supervision_.buttons());
    emit changed();
    return true;
}

std::vector<KnownButton> Supervision::lostButtons() const
{
    std::vector<KnownButton> lost;
    for (KnownButton& button : supervision_.buttons())
        if (button.isLost())
            lost.push_back(std::move(button));
    std::sort(lost.begin(), lost.end(),
              [](const KnownButton& a, const KnownButton& b) { return a.lostSince < b.lostSince; });
    return lost;
}

void Supervision::takeChanges()
{
    const std::vector<ButtonChange> changes = supervision_.takeChanges();
    if (!changes.empty()) {
        // Kept first, logged then: after a crash in between, a loss is not logged twice.
        store_.save(supervision_.buttons());
        for (const ButtonChange& change : changes) {
            const QString& location = change.button.location;
            switch (change.kind) {
            case ButtonChange::Kind::New:
                qCInfo(lcSupervision).noquote() << QStringLiteral("%1 supervised, from %2")
                                                       .arg(location, change.button.address);
                break;
            case ButtonChange::Kind::Changed:
                qCInfo(lcSupervision).noquote() << QStringLiteral("%1 now heard from %2 every %3 s")
                                                       .arg(location, change.button.address)
                                                       .arg(change.button.intervalSeconds);
                break;
            case ButtonChange::Kind::Lost:
                qCWarning(lcSupervision).noquote() << QStringLiteral("%1 lost").arg(location);
                log_(location, QStringLiteral("Botão sem sinal"));
                break;
            case ButtonChange::Kind::Back:
                qCInfo(lcSupervision).noquote() << QStringLiteral("%1 back").arg(location);
                log_(location, QStringLiteral("Botão de volta"));
                break;
            }
        }
        emit changed();
    }
    schedule();
}

void Supervision::schedule()
{
    const QDateTime next = supervision_.nextDeadline();
    if (next.isNull()) {
        timer_.stop();
        return;
    }
    const qint64 wait = std::clamp<qint64>(Clock::nowUtc().msecsTo(next), 0, longestSleepMs);
    timer_.start(static_cast<int>(wait));
}

} // namespace vorlen
