#pragma once

#include "dc09/Event.h"
#include "dc09/EventData.h"

#include <vector>

namespace vorlen::dc09 {

// What the desk makes of the events that a message reports. Panic, duress, hold-up, medical and
// fire events are alarms; a restore, a test, an opening or closing and every other event is heard
// and logged. A code the desk does not know is an event of its own kind ("Código desconhecido"),
// logged like any other; within the Contact ID groups of medical, fire and panic events (10x,
// 11x, 12x) even an unknown code is an alarm, so that no panic goes unshown for want of a name.
//
// `account` is the account of the message; the data's own, when it names one, comes first.
std::vector<Event> SiaEvents(const SiaData& data, const QByteArray& account);
Event ContactIdEvent(const ContactId& id, const QByteArray& account);

} // namespace vorlen::dc09
