#pragma once

#include "common/Diagnostics.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

namespace vorlen::test {

// Takes the administrator's lines ("vorlen: event log: cannot be written: ...") as the program's
// handler would write them, for as long as it lives; every line is also handed to `onLine`, at
// the moment it is written. Qt's own messages go on to standard error.
class DiagnosticsCapture
{
public:
    explicit DiagnosticsCapture(std::function<void(const QString&)> onLine = {})
        : onLine_(std::move(onLine))
    {
        current() = this;
        previous_ = qInstallMessageHandler(&DiagnosticsCapture::handle);
    }
    ~DiagnosticsCapture()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static DiagnosticsCapture*& current()
    {
        static DiagnosticsCapture* capture = nullptr;
        return capture;
    }

    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        DiagnosticsCapture* self = current();
        const QString line = DiagnosticLine(context.category, message);
        if (!self || line.isEmpty()) {
            if (self && self->previous_)
                self->previous_(type, context, message);
            return;
        }
        {
            std::lock_guard lock(self->mutex_);
            self->lines_ << line;
        }
        if (self->onLine_)
            self->onLine_(line);
    }

    std::function<void(const QString&)> onLine_;
    QtMessageHandler previous_ = nullptr;
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace vorlen::test
