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

} // namespace vorlen
