#pragma once

#include "dc09/Cipher.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace vorlen::dc09 {

// The AES keys of the accounts that send encrypted, from the key file: a line per account,
//
//     1234   00112233445566778899AABBCCDDEEFF   hex
//     AAAB   0123456789abcdef0123456789abcdef   text
//
// the account, its key, and how the panel takes the key: "hex" (the standard's way, and the
// default) the bytes that its 32, 48 or 64 hex digits stand for, "text" the bytes of its 16, 24
// or 32 characters. Lines starting with '#' and blank lines are passed over.
//
// An account of the file is accepted only encrypted with its key. One whose line cannot be used
// (a key of the wrong length, an unknown form), and every account of a file that others than
// root and the operators' group may read or that is not safe to trust, stays refused instead of
// being taken in clear: a typo or a careless chmod must not open the door. What is wrong is said
// in `problems`, never the key.
class AccountKeys
{
public:
    enum class State
    {
        // Not in the file: its messages come in clear.
        None,
        Usable,
        Refused
    };

    AccountKeys() = default;

    // Reads the file at `path`; a missing file holds no keys.
    static AccountKeys read(const QString& path, QStringList& problems);
    // Reads the text of a key file.
    static AccountKeys parse(QByteArrayView text, QStringList& problems);
    // Why the file is not safe to hold keys (not a plain file, readable or writable by others than
    // its owner and group, writable by its group, owned by another user than root or the one who
    // runs the program); empty when it is.
    static QString unsafeBecause(const QString& path);

    State stateOf(const QByteArray& account) const;
    // The key of an account whose state is Usable, else nothing.
    const SecretKey* keyOf(const QByteArray& account) const;
    bool isEmpty() const noexcept { return keys_.isEmpty(); }
    qsizetype size() const noexcept { return keys_.size(); }

    // An account's name as the file and the lookups write it.
    static QByteArray normalized(QByteArrayView account);

private:
    void refuseAll();

    // A refused account has no usable key.
    QHash<QByteArray, SecretKey> keys_;
};

} // namespace vorlen::dc09
