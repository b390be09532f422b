#pragma once

#include <QByteArray>
#include <QString>

namespace vorlen::dc09 {

// What the number that comes with an event stands for.
enum class Address
{
    None,
    Zone,
    User,
    Area
};

// One event that a message reports, as the desk takes it.
struct Event
{
    // A panic, duress, hold-up, medical or fire alarm: shown, sounded and logged like a PANIC.
    // Anything else is heard and logged.
    bool alarm = false;
    // Whether the code is one the desk knows; an unknown one is logged all the same.
    bool knownCode = false;
    // As the operator reads it: "SIA PA", "CID E120".
    QByteArray code;
    // What happened, in the operator's words ("Pânico").
    QString description;
    // The account that the event concerns.
    QByteArray account;
    Address addressKind = Address::None;
    // The zone, user or area number as sent.
    QByteArray address;
    // The panel's own words about it, when it sent any.
    QByteArray text;
};

} // namespace vorlen::dc09
