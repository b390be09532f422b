#include "ErrorBox.h"

#include "common/Error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdio>

namespace vorlen {

QString ErrorBox::text(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString ErrorBox::applicationTitle(const QString& executablePath)
{
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.first(1) + name.sliced(1).toLower();
    return name;
}

QString ErrorBox::title()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

void ErrorBox::show(const QString& message, Modality modality)
{
    const QString boxTitle = title();
    const QString shown = text(message);
    // Also on standard error, which ends up in the session's journal: the box leaves no trace.
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(boxTitle), qUtf8Printable(shown));
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Critical, boxTitle, shown, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // Modal to its own (absent) parent only: it blocks no other window of the program.
    if (modality == Modality::TrayStaysReachable)
        box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void ErrorBox::showCurrentException(Modality modality) noexcept
{
    try {
        try {
            throw;
        } catch (const Error& error) {
            show(error.message(), modality);
        } catch (const std::exception& error) {
            show(QString::fromUtf8(error.what()), modality);
        } catch (...) {
            show(QString(), modality);
        }
    } catch (...) {
        // Not even the box could be shown; nothing is left to tell the operator with.
    }
}

} // namespace vorlen
