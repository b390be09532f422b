#pragma once

#include "dc09/Event.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace vorlen::dc09 {

// Where the accounts, their zones and their users are, from the names file (UTF-8): a line each,
//
//     1234 = Escola Norte
//     1234 zone 12 = Sala 12
//     1234 user 5 = Portaria
//
// Lines starting with '#' and blank lines are passed over; numbers are compared by value (012 is
// 12). What cannot be read is said in `problems`.
class AccountNames
{
public:
    AccountNames() = default;

    // Reads the file at `path`; a missing file names nothing.
    static AccountNames read(const QString& path, QStringList& problems);
    static AccountNames parse(QByteArrayView text, QStringList& problems);

    // Whether the file names the account, alone or with one of its zones or users.
    bool knows(const QByteArray& account) const;
    // The name of the account itself; empty when it has none.
    QString accountName(const QByteArray& account) const;
    // Where an event happened: the name of its zone or user, else the account's name (or "Conta
    // 1234") with the zone or user after it ("Escola Norte, zona 12").
    QString placeOf(const QByteArray& account, Address kind, const QByteArray& number) const;
    // The name of an account at the desk: its name, else "Conta 1234".
    QString titleOf(const QByteArray& account) const;

private:
    static QByteArray keyOf(const QByteArray& account, Address kind, const QByteArray& number);

    QHash<QByteArray, QString> names_;
    QHash<QByteArray, bool> accounts_;
};

} // namespace vorlen::dc09
