#include "AccountKeys.h"

#include "dc09/HexText.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlen::dc09 {

namespace {

// The key of a line, or an empty one with what is wrong with it.
SecretKey keyOfLine(QByteArrayView key, QByteArrayView form, QString& wrong)
{
    if (form.isEmpty() || form == "hex") {
        if (!IsHexText(key) || !SecretKey::isKeySize(key.size() / 2) || key.size() % 2 != 0) {
            wrong = QStringLiteral("a hex key has 32, 48 or 64 hex digits");
            return {};
        }
        return SecretKey(QByteArray::fromHex(key.toByteArray()));
    }
    if (form == "text") {
        if (!SecretKey::isKeySize(key.size())) {
            wrong = QStringLiteral("a text key has 16, 24 or 32 characters");
            return {};
        }
        return SecretKey(key.toByteArray());
    }
    wrong = QStringLiteral("the key's form is \"hex\" or \"text\"");
    return {};
}

} // namespace

QByteArray AccountKeys::normalized(QByteArrayView account)
{
    return account.toByteArray().toUpper();
}

AccountKeys AccountKeys::parse(QByteArrayView text, QStringList& problems)
{
    AccountKeys keys;
    int number = 0;
    for (const QByteArrayView line : QByteArrayView(text).toByteArray().split('\n')) {
        ++number;
        const QByteArray trimmed = line.trimmed().toByteArray();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const QList<QByteArray> fields = trimmed.simplified().split(' ');
        const QByteArray account = normalized(fields[0]);
        if (keys.keys_.contains(account)) {
            problems << QStringLiteral("line %1: account %2 again; its first line counts")
                            .arg(number)
                            .arg(QString::fromLatin1(account));
            continue;
        }
        QString wrong;
        SecretKey key;
        if (fields.size() < 2 || fields.size() > 3)
            wrong = QStringLiteral("a line is an account, a key and, if need be, its form");
        else
            key = keyOfLine(fields[1], fields.size() == 3 ? QByteArrayView(fields[2]) : "", wrong);
        if (!wrong.isEmpty())
            problems << QStringLiteral("line %1: account %2 is refused until its line is mended: "
                                       "%3")
                            .arg(number)
                            .arg(QString::fromLatin1(account), wrong);
        keys.keys_.insert(account, key);
    }
    return keys;
}

QString AccountKeys::unsafeBecause(const QString& path)
{
    struct stat status
    {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("it is not a plain file");
    if (status.st_mode & (S_IROTH | S_IWOTH | S_IXOTH))
        return QStringLiteral("every user may read it (it takes mode 0640 or 0600)");
    if (status.st_mode & S_IWGRP)
        return QStringLiteral("its group may change it (it takes mode 0640 or 0600)");
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return QStringLiteral("it belongs to another user than root");
    return {};
}

AccountKeys AccountKeys::read(const QString& path, QStringList& problems)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        problems << QStringLiteral("%1 cannot be read (%2): no account is taken encrypted")
                        .arg(path, file.errorString());
        return {};
    }
    const QString unsafe = unsafeBecause(path);
    QByteArray text = file.read(1 << 20);
    AccountKeys keys = parse(text, problems);
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
    if (!unsafe.isEmpty()) {
        problems << QStringLiteral("%1 is refused: %2; its accounts are refused until it is "
                                   "mended")
                        .arg(path, unsafe);
        keys.refuseAll();
    }
    return keys;
}

void AccountKeys::refuseAll()
{
    for (SecretKey& key : keys_)
        key = SecretKey();
}

AccountKeys::State AccountKeys::stateOf(const QByteArray& account) const
{
    const auto found = keys_.constFind(normalized(account));
    if (found == keys_.constEnd())
        return State::None;
    return found->isUsable() ? State::Usable : State::Refused;
}

const SecretKey* AccountKeys::keyOf(const QByteArray& account) const
{
    const auto found = keys_.constFind(normalized(account));
    return found != keys_.constEnd() && found->isUsable() ? &*found : nullptr;
}

} // namespace vorlen::dc09
