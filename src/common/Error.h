#pragma once

#include <QString>
#include <stdexcept>

namespace vorlen {

// Every error that can reach the operator carries its message as text; the error box shows it.
// Details, where there are any, say why and what to do; the box keeps them behind its details
// button.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message, const QString& details = {})
        : std::runtime_error(message.toStdString()), message_(message), details_(details)
    {}

    const QString& message() const noexcept { return message_; }
    const QString& details() const noexcept { return details_; }

private:
    QString message_;
    QString details_;
};

// What a receiver says when another one has its port, or its journal.
inline QString CouldNotBindMessage()
{
    return QStringLiteral("Could not bind socket. Address and port are already in use.");
}

// The message of any error: ours as it was written, anyone else's as the library worded it.
inline QString MessageOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->message();
    return QString::fromLocal8Bit(error.what());
}

// The details of any error: ours as it was written; anyone else's has none.
inline QString DetailsOf(const std::exception& error)
{
    if (const auto* ours = dynamic_cast<const Error*>(&error))
        return ours->details();
    return {};
}

} // namespace vorlen
