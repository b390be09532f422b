#pragma once

#include <QString>
#include <stdexcept>

namespace vorlen {

// Every error that can reach the operator carries its message as text; the error box shows it.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message)
    {}

    const QString& message() const noexcept { return message_; }

private:
    QString message_;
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

} // namespace vorlen
