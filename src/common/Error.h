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

} // namespace vorlen
