#include "FbStatement.h"

#include "FbAttachment.h"
#include "FbBlob.h"
#include "FbClient.h"
#include "FbStatus.h"
#include "FbTransaction.h"
#include "common/Error.h"

#include <cstring>
#include <limits>

namespace vorlen {

namespace {

constexpr unsigned sqlDialect = 3;
constexpr unsigned octetsCharSet = 1;
constexpr short nullFlag = -1;

template <typename T> void store(unsigned char* p, const T& value)
{
    std::memcpy(p, &value, sizeof value);
}

ISC_DATE encodeDate(const QDate& date)
{
    return FbClient::util()->encodeDate(static_cast<unsigned>(date.year()),
                                        static_cast<unsigned>(date.month()),
                                        static_cast<unsigned>(date.day()));
}

ISC_TIME encodeTime(const QTime& time)
{
    return FbClient::util()->encodeTime(static_cast<unsigned>(time.hour()),
                                        static_cast<unsigned>(time.minute()),
                                        static_cast<unsigned>(time.second()), 0);
}

} // namespace

FbStatement::FbStatement(FbAttachment& attachment, const QString& sql)
    : attachment_(attachment), sql_(sql), parsed_(sql)
{}

FbStatement::~FbStatement()
{
    release();
}

void FbStatement::prepare(FbTransaction& transaction)
{
    release();
    if (!attachment_.isAttached())
        throw Error(QStringLiteral("The database is not attached"));

    const QByteArray text = parsed_.sql().toLatin1();
    FbStatus status;
    Firebird::IStatement* statement = attachment_.handle()->prepare(
        status.status(), transaction.handle(), static_cast<unsigned>(text.size()), text.constData(),
        sqlDialect, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    if (status.failed() && statement) {
        statement->release();
        statement = nullptr;
    }
    status.check();
    handle_ = statement;

    try {
        input_ = handle_->getInputMetadata(status.status());
        status.check();
        const unsigned count = input_->getCount(status.status());
        status.check();
        if (count != static_cast<unsigned>(parsed_.names().size()))
            throw Error(QStringLiteral("The statement has %1 parameters, the server counts %2")
                            .arg(parsed_.names().size())
                            .arg(count));
        parameters_.clear();
        for (unsigned i = 0; i < count; ++i) {
            Parameter parameter;
            parameter.type = input_->getType(status.status(), i) & ~1u;
            parameter.length = input_->getLength(status.status(), i);
            parameter.offset = input_->getOffset(status.status(), i);
            parameter.nullOffset = input_->getNullOffset(status.status(), i);
            parameter.charSet = input_->getCharSet(status.status(), i);
            status.check();
            parameters_.push_back(parameter);
        }
        buffer_.assign(input_->getMessageLength(status.status()), 0);
        status.check();
    } catch (...) {
        release();
        throw;
    }
    clearParameters();
}

void FbStatement::release() noexcept
{
    if (input_) {
        input_->release();
        input_ = nullptr;
    }
    parameters_.clear();
    buffer_.clear();
    if (!handle_)
        return;
    FbStatus status;
    handle_->free(status.status());
    if (status.failed())
        handle_->release();
    handle_ = nullptr;
}

std::vector<const FbStatement::Parameter*> FbStatement::parametersNamed(const QString& name) const
{
    if (!handle_)
        throw Error(QStringLiteral("The statement is not prepared"));
    const std::vector<unsigned> positions = parsed_.positionsOf(name);
    if (positions.empty())
        throw Error(QStringLiteral("Parameter %1 not found").arg(name));
    std::vector<const Parameter*> found;
    for (unsigned position : positions)
        found.push_back(&parameters_.at(position));
    return found;
}

unsigned FbStatement::parameterLength(const QString& name) const
{
    const Parameter& parameter = *parametersNamed(name).front();
    if (parameter.type != SQL_TEXT && parameter.type != SQL_VARYING)
        throw Error(QStringLiteral("Parameter %1 is not a text").arg(name));
    return parameter.length;
}

void FbStatement::setNotNull(const Parameter& parameter)
{
    store<short>(buffer_.data() + parameter.nullOffset, 0);
}

void FbStatement::clearParameters()
{
    for (const Parameter& parameter : parameters_)
        store(buffer_.data() + parameter.nullOffset, nullFlag);
}

void FbStatement::setNull(const QString& name)
{
    for (const Parameter* parameter : parametersNamed(name))
        store(buffer_.data() + parameter->nullOffset, nullFlag);
}

void FbStatement::setTimestamp(const QString& name, const QDateTime& value)
{
    if (!value.isValid()) {
        setNull(name);
        return;
    }
    const QDate date = value.date();
    const QTime time = value.time();
    for (const Parameter* parameter : parametersNamed(name)) {
        unsigned char* p = buffer_.data() + parameter->offset;
        switch (parameter->type) {
        case SQL_TIMESTAMP:
            store(p, ISC_TIMESTAMP{encodeDate(date), encodeTime(time)});
            break;
        case SQL_TYPE_DATE:
            store(p, encodeDate(date));
            break;
        case SQL_TYPE_TIME:
            store(p, encodeTime(time));
            break;
        default:
            throw Error(QStringLiteral("Parameter %1 is not a date or time").arg(name));
        }
        setNotNull(*parameter);
    }
}

void FbStatement::setInteger(const QString& name, qint64 value)
{
    for (const Parameter* parameter : parametersNamed(name)) {
        unsigned char* p = buffer_.data() + parameter->offset;
        const auto fits = [&](auto type) {
            using T = decltype(type);
            return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
        };
        switch (parameter->type) {
        case SQL_SHORT:
            if (!fits(short{}))
                throw Error(QStringLiteral("Parameter %1 cannot take %2").arg(name).arg(value));
            store(p, static_cast<short>(value));
            break;
        case SQL_LONG:
            if (!fits(ISC_LONG{}))
                throw Error(QStringLiteral("Parameter %1 cannot take %2").arg(name).arg(value));
            store(p, static_cast<ISC_LONG>(value));
            break;
        case SQL_INT64:
            store(p, static_cast<ISC_INT64>(value));
            break;
        default:
            throw Error(QStringLiteral("Parameter %1 is not an integer").arg(name));
        }
        setNotNull(*parameter);
    }
}

void FbStatement::setText(const QString& name, const QString& value)
{
    setBytes(name, value.toLatin1());
}

void FbStatement::setBytes(const QString& name, const QByteArray& value)
{
    for (const Parameter* parameter : parametersNamed(name)) {
        if (parameter->type != SQL_TEXT && parameter->type != SQL_VARYING)
            throw Error(QStringLiteral("Parameter %1 is not a text").arg(name));
        const auto size = static_cast<unsigned>(value.size());
        if (size > parameter->length)
            throw Error(QStringLiteral("Parameter %1 takes at most %2 characters, not %3")
                            .arg(name)
                            .arg(parameter->length)
                            .arg(size));
        unsigned char* p = buffer_.data() + parameter->offset;
        if (parameter->type == SQL_VARYING) {
            store(p, static_cast<unsigned short>(size));
            std::memcpy(p + sizeof(unsigned short), value.constData(), size);
        } else {
            // CHAR values are padded to their length: binary ones with zeros, text with blanks.
            std::memset(p, parameter->charSet == octetsCharSet ? 0 : ' ', parameter->length);
            std::memcpy(p, value.constData(), size);
        }
        setNotNull(*parameter);
    }
}

void FbStatement::setBlob(const QString& name, FbTransaction& transaction, const QByteArray& value)
{
    parametersNamed(name); // refuse an unknown name before writing anything
    setBlobId(name, FbBlob::write(transaction, value));
}

void FbStatement::setBlobId(const QString& name, const ISC_QUAD& id)
{
    for (const Parameter* parameter : parametersNamed(name)) {
        if (parameter->type != SQL_BLOB)
            throw Error(QStringLiteral("Parameter %1 is not a blob").arg(name));
        store(buffer_.data() + parameter->offset, id);
        setNotNull(*parameter);
    }
}

quint64 FbStatement::execute(FbTransaction& transaction)
{
    if (!handle_)
        throw Error(QStringLiteral("The statement is not prepared"));
    if (!transaction.isActive())
        throw Error(QStringLiteral("Transaction is not active"));
    FbStatus status;
    handle_->execute(status.status(), transaction.handle(), input_, buffer_.data(), nullptr,
                     nullptr);
    status.check();
    const quint64 affected = handle_->getAffectedRecords(status.status());
    status.check();
    return affected;
}

FbCursor FbStatement::openCursor(FbTransaction& transaction)
{
    if (!handle_)
        throw Error(QStringLiteral("The statement is not prepared"));
    if (!transaction.isActive())
        throw Error(QStringLiteral("Transaction is not active"));
    FbStatus status;
    Firebird::IMessageMetadata* output = handle_->getOutputMetadata(status.status());
    status.check();
    Firebird::IResultSet* resultSet = handle_->openCursor(status.status(), transaction.handle(),
                                                          input_, buffer_.data(), output, 0);
    if (status.failed()) {
        if (resultSet)
            resultSet->release();
        output->release();
        status.check();
    }
    return FbCursor(transaction, resultSet, output);
}

} // namespace vorlen
