#include "ButtonSupervision.h"

#include <QSettings>

namespace vorlen {

namespace {

std::chrono::seconds positiveSetting(const QString& key, std::chrono::seconds fallback)
{
    // vorlen.conf of the user, falling back to the system's, as the log's own settings.
    const QSettings file(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vorlen"),
                         QStringLiteral("vorlen"));
    bool ok = false;
    const qlonglong value = file.value(key).toLongLong(&ok);
    return ok && value > 0 ? std::chrono::seconds(value) : fallback;
}

// Kept in UTC, which is cheap to compare for every heartbeat; shown in the desk's own time.
KnownButton inTimeSpec(KnownButton button, Qt::TimeSpec spec)
{
    if (!button.lastHeard.isNull())
        button.lastHeard = button.lastHeard.toTimeSpec(spec);
    if (!button.lostSince.isNull())
        button.lostSince = button.lostSince.toTimeSpec(spec);
    return button;
}

} // namespace

SupervisionSettings SupervisionSettings::fromInstallation()
{
    const SupervisionSettings defaults;
    return {positiveSetting(QStringLiteral("supervision_seconds"), defaults.defaultInterval),
            positiveSetting(QStringLiteral("supervision_grace_seconds"), defaults.grace)};
}

ButtonSupervision::ButtonSupervision(SupervisionSettings settings) : settings_(settings) {}

QDateTime ButtonSupervision::deadlineOf(const Watched& watched) const
{
    const qint64 interval = watched.known.intervalSeconds > 0 ? watched.known.intervalSeconds
                                                              : settings_.defaultInterval.count();
    return watched.periodStart.addSecs(2 * interval + settings_.grace.count());
}

void ButtonSupervision::restore(const std::vector<KnownButton>& buttons, const QDateTime& now)
{
    std::lock_guard lock(mutex_);
    for (const KnownButton& button : buttons) {
        const KnownButton known = inTimeSpec(button, Qt::UTC);
        const Watched watched{known, now.toUTC()};
        buttons_.insert(known.location, watched);
        if (!known.isLost()) {
            const QDateTime deadline = deadlineOf(watched);
            if (earliestDeadline_.isNull() || deadline < earliestDeadline_)
                earliestDeadline_ = deadline;
        }
    }
}

bool ButtonSupervision::heard(const ButtonHeard& heard, const QDateTime& moment)
{
    const QDateTime now = moment.toUTC();
    std::lock_guard lock(mutex_);
    auto found = buttons_.find(heard.button);
    if (found == buttons_.end()) {
        // Traffic of a button that sends no heartbeats is no promise to be heard again.
        if (!heard.heartbeat)
            return false;
        found = buttons_.insert(
            heard.button,
            Watched{KnownButton{heard.button, heard.address, heard.intervalSeconds, now, {}}, now});
        changes_.push_back({ButtonChange::Kind::New, inTimeSpec(found->known, Qt::LocalTime)});
    } else {
        KnownButton& known = found->known;
        known.lastHeard = now;
        found->periodStart = now;
        // An alarm says nothing of the interval.
        const quint32 interval = heard.heartbeat ? heard.intervalSeconds : known.intervalSeconds;
        const bool changed = known.address != heard.address || known.intervalSeconds != interval;
        known.address = heard.address;
        known.intervalSeconds = interval;
        if (known.isLost()) {
            changes_.push_back({ButtonChange::Kind::Back, inTimeSpec(known, Qt::LocalTime)});
            known.lostSince = QDateTime();
        } else if (changed) {
            changes_.push_back({ButtonChange::Kind::Changed, inTimeSpec(known, Qt::LocalTime)});
        } else {
            return false;
        }
    }
    const QDateTime deadline = deadlineOf(*found);
    if (earliestDeadline_.isNull() || deadline < earliestDeadline_)
        earliestDeadline_ = deadline;
    return true;
}

bool ButtonSupervision::lapse(const QDateTime& moment)
{
    const QDateTime now = moment.toUTC();
    std::lock_guard lock(mutex_);
    if (earliestDeadline_.isNull() || now < earliestDeadline_)
        return false;
    bool any = false;
    QDateTime earliest;
    for (Watched& watched : buttons_) {
        if (watched.known.isLost())
            continue;
        const QDateTime deadline = deadlineOf(watched);
        if (deadline <= now) {
            // Lost since the moment it should have been heard at the latest.
            watched.known.lostSince = deadline;
            changes_.push_back(
                {ButtonChange::Kind::Lost, inTimeSpec(watched.known, Qt::LocalTime)});
            any = true;
        } else if (earliest.isNull() || deadline < earliest) {
            earliest = deadline;
        }
    }
    earliestDeadline_ = earliest;
    return any;
}

QDateTime ButtonSupervision::nextDeadline() const
{
    std::lock_guard lock(mutex_);
    return earliestDeadline_;
}

bool ButtonSupervision::retire(const QString& location)
{
    std::lock_guard lock(mutex_);
    return buttons_.remove(location);
}

std::vector<ButtonChange> ButtonSupervision::takeChanges()
{
    std::lock_guard lock(mutex_);
    return std::exchange(changes_, {});
}

std::vector<KnownButton> ButtonSupervision::buttons() const
{
    std::lock_guard lock(mutex_);
    std::vector<KnownButton> known;
    known.reserve(static_cast<std::size_t>(buttons_.size()));
    for (const Watched& watched : buttons_)
        known.push_back(inTimeSpec(watched.known, Qt::LocalTime));
    return known;
}

std::size_t ButtonSupervision::size() const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(buttons_.size());
}

} // namespace vorlen
