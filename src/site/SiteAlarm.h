#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace vorlen {

// An entry as the whole site knows it: by the journal that received it and its number there.
struct EntryIdentity
{
    quint64 journal = 0;
    quint64 sequence = 0;

    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
    friend auto operator<=>(const EntryIdentity&, const EntryIdentity&) = default;
};

// An alarm that another desk of the site received, as the central log has it.
struct SiteAlarm
{
    // The entry's place in the order of the site's entries.
    qint64 id = 0;
    EntryIdentity entry;
    // The desk that received it.
    QString desk;
    // When that desk received it, by its own clock.
    QDateTime received;
    // ISO 8859-1 bytes, as logged.
    QByteArray local;
    QByteArray mensagem;
};

// A desk attended an alarm of the site ("Silenciar").
struct SiteAttendance
{
    EntryIdentity entry;
    QString desk;
    // By that desk's clock.
    QDateTime attended;
};

} // namespace vorlen
