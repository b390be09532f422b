#include "AccountNames.h"

#include "dc09/AccountKeys.h"
#include "dc09/HexText.h"

#include <QFile>
#include <utility>

namespace vorlen::dc09 {

namespace {

// A number without its leading zeros; empty when it is no number or stands for none (all zeros,
// as Contact ID sends for "not a zone").
QByteArray numberOf(QByteArrayView digits)
{
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == '0')
        ++first;
    const QByteArrayView significant = digits.sliced(first);
    if (!IsHexText(significant))
        return {};
    return significant.toByteArray().toUpper();
}

QString numberedPlace(Address kind, const QByteArray& number)
{
    switch (kind) {
    case Address::Zone:
        return QStringLiteral("zona ") + QString::fromLatin1(number);
    case Address::User:
        return QStringLiteral("usuário ") + QString::fromLatin1(number);
    case Address::Area:
        return QStringLiteral("área ") + QString::fromLatin1(number);
    case Address::None:
        break;
    }
    return {};
}

// What a line of the file names: an account, or one of its zones, users or areas.
struct Subject
{
    QByteArray account;
    Address kind = Address::None;
    QByteArray number;
};

bool readSubject(QByteArrayView left, Subject& subject)
{
    const QList<QByteArray> fields = left.toByteArray().simplified().split(' ');
    subject.account = fields[0];
    if (fields.size() == 1)
        return !subject.account.isEmpty();
    if (fields.size() != 3)
        return false;
    constexpr std::pair<const char*, Address> words[] = {
        {"zone", Address::Zone}, {"user", Address::User}, {"area", Address::Area}};
    for (const auto& [word, kind] : words)
        if (fields[1] == word) {
            subject.kind = kind;
            subject.number = numberOf(fields[2]);
            return !subject.number.isEmpty();
        }
    return false;
}

} // namespace

QByteArray AccountNames::keyOf(const QByteArray& account, Address kind, const QByteArray& number)
{
    QByteArray key = AccountKeys::normalized(account);
    if (kind == Address::Zone)
        key += " zone " + number;
    else if (kind == Address::User)
        key += " user " + number;
    else if (kind == Address::Area)
        key += " area " + number;
    return key;
}

AccountNames AccountNames::parse(QByteArrayView text, QStringList& problems)
{
    AccountNames names;
    int lineNumber = 0;
    for (const QByteArray& line : text.toByteArray().split('\n')) {
        ++lineNumber;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const qsizetype equals = trimmed.indexOf('=');
        const QString name =
            equals < 0 ? QString() : QString::fromUtf8(trimmed.sliced(equals + 1).trimmed());
        Subject subject;
        if (name.isEmpty() || !readSubject(trimmed.first(equals), subject)) {
            problems << QStringLiteral("line %1 is not \"ACCOUNT = name\", \"ACCOUNT zone N = "
                                       "name\" or \"ACCOUNT user N = name\"")
                            .arg(lineNumber);
            continue;
        }
        names.names_.insert(keyOf(subject.account, subject.kind, subject.number), name);
        names.accounts_.insert(AccountKeys::normalized(subject.account), true);
    }
    return names;
}

AccountNames AccountNames::read(const QString& path, QStringList& problems)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("%1 cannot be read (%2)").arg(path, file.errorString());
        return {};
    }
    return parse(file.read(4 << 20), problems);
}

bool AccountNames::knows(const QByteArray& account) const
{
    return accounts_.contains(AccountKeys::normalized(account));
}

QString AccountNames::accountName(const QByteArray& account) const
{
    return names_.value(keyOf(account, Address::None, {}));
}

QString AccountNames::titleOf(const QByteArray& account) const
{
    const QString name = accountName(account);
    return name.isEmpty()
               ? QStringLiteral("Conta ") + QString::fromLatin1(AccountKeys::normalized(account))
               : name;
}

QString AccountNames::placeOf(const QByteArray& account, Address kind,
                              const QByteArray& number) const
{
    const QByteArray significant = numberOf(number);
    if (kind == Address::None || significant.isEmpty())
        return titleOf(account);
    const QString named = names_.value(keyOf(account, kind, significant));
    if (!named.isEmpty())
        return named;
    return titleOf(account) + QStringLiteral(", ") + numberedPlace(kind, significant);
}

} // namespace vorlen::dc09
