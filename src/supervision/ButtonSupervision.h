#pragma once

#include "intake/ButtonHeard.h"
#include "supervision/KnownButton.h"

#include <QDateTime>
#include <QHash>
#include <chrono>
#include <mutex>
#include <vector>

namespace vorlen {

// How long a button may stay unheard: twice its interval (the default one when it promised none)
// plus the grace, so that one lost heartbeat is no loss.
struct SupervisionSettings
{
    std::chrono::seconds defaultInterval{90};
    std::chrono::seconds grace{30};

    // supervision_seconds and supervision_grace_seconds of vorlen.conf (the user's, then the
    // system's); the defaults where neither sets a positive number.
    static SupervisionSettings fromInstallation();
};

// A change in what the desk knows of a button, which the desk keeps on disk and may have to tell.
struct ButtonChange
{
    enum class Kind
    {
        // Heard for the first time: supervised from now on.
        New,
        // Heard from another address, or with another interval.
        Changed,
        // Not heard for too long.
        Lost,
        // Heard again after it was lost.
        Back,
    };
    Kind kind;
    KnownButton button;

    friend bool operator==(const ButtonChange&, const ButtonChange&) = default;
};

// The supervision of the buttons: which ones the desk knows, when each was last heard, which are
// lost. Hearing a button is cheap and safe from any thread (the listeners'); a heartbeat of a
// button whose state stays as it was changes nothing but its time. Changes are collected until
// takeChanges(), on the thread that keeps and tells them. The time is the program's clock, as the
// caller reads it.
class ButtonSupervision
{
public:
    explicit ButtonSupervision(SupervisionSettings settings = {});

    // Buttons known from an earlier run; each is given a whole period from `now` before it can
    // be lost, since its heartbeats were not written down.
    void restore(const std::vector<KnownButton>& buttons, const QDateTime& now);

    // Returns whether this made a change (a new button, another address or interval, a return).
    bool heard(const ButtonHeard& heard, const QDateTime& now);
    // Marks lost every button not heard for too long by `now`; returns whether any was.
    bool lapse(const QDateTime& now);
    // When the next button would be lost if it stays unheard; null when none is supervised or
    // all are lost.
    QDateTime nextDeadline() const;

    // Forgets a button: it is no longer supervised (until its next heartbeat makes it new).
    // Returns whether it was known.
    bool retire(const QString& location);

    std::vector<ButtonChange> takeChanges();
    std::vector<KnownButton> buttons() const;
    std::size_t size() const;
    const SupervisionSettings& settings() const noexcept { return settings_; }

private:
    struct Watched
    {
        KnownButton known;
        // The start of the current period: the last time heard, or the start of this run for a
        // button known from an earlier one.
        QDateTime periodStart;
    };

    QDateTime deadlineOf(const Watched& watched) const;

    SupervisionSettings settings_;
    mutable std::mutex mutex_;
    QHash<QString, Watched> buttons_;
    std::vector<ButtonChange> changes_;
    // No button can be lost before this; lapse() does nothing until then.
    QDateTime earliestDeadline_;
};

} // namespace vorlen
