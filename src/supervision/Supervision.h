#pragma once

#include "common/CoalescedCall.h"
#include "supervision/ButtonStore.h"
#include "supervision/ButtonSupervision.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

namespace vorlen {

// The desk's supervision of its buttons, as the program runs it: any intake tells it, from its
// own thread, each button heard; it keeps the known buttons on disk, finds out on its own thread
// (the window's) when a button has not been heard for too long, logs each loss and each return
// exactly once ("Botão sem sinal", "Botão de volta", with the location) and says that the buttons
// changed. It wakes only when a button could be lost, when a button is new or changed, or when a
// lost one comes back: between heartbeats it costs nothing.
class Supervision : public QObject
{
    Q_OBJECT

public:
    // Appends an entry to the event log (through the journal); called on this object's thread.
    using LogEntry = std::function<void(const QString& local, const QString& mensagem)>;

    // Reads the buttons known from an earlier run; the lost ones stay lost, the others are given
    // a whole period from now.
    Supervision(SupervisionSettings settings, ButtonStore store, LogEntry log,
                QObject* parent = nullptr);

    // A button heard now; from any thread.
    void heard(const ButtonHeard& heard);
    // Finds the buttons lost by now, keeps and tells what changed; the timer does it on its own.
    void check();
    // No longer supervises the button; false when it was not known.
    bool retire(const QString& location);

    std::vector<KnownButton> buttons() const { return supervision_.buttons(); }
    // The lost buttons, the longest lost first.
    std::vector<KnownButton> lostButtons() const;
    const SupervisionSettings& settings() const noexcept { return supervision_.settings(); }

signals:
    // A button is new, changed, lost, back or retired.
    void changed();

private:
    void takeChanges();
    void schedule();

    ButtonSupervision supervision_;
    ButtonStore store_;
    LogEntry log_;
    QTimer timer_;
    // The changes of heard buttons are kept and told on this object's thread, at most once per
    // turn of its loop however many buttons speak up at once.
    CoalescedCall changes_{*this, [this] {
                               takeChanges();
                           }};
};

} // namespace vorlen
