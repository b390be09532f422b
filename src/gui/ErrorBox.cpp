#include "ErrorBox.h"

#include "common/Diagnostics.h"
#include "common/Error.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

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

void ErrorBox::show(const QString& message, QWidget* window, const QString& details)
{
    const QString boxTitle = title();
    const QString shown = text(message);
    // Also on standard error, which ends up in the session's journal: the box leaves no trace.
    // The part that told the administrator the details has written them there already.
    qCWarning(lcProgram).noquote() << shown;
    if (!details.isEmpty())
        qCDebug(lcProgram).noquote() << QStringLiteral("details: ") + details;
    QMessageBox box(QMessageBox::Critical, boxTitle, shown, QMessageBox::Ok, window);
    box.setTextFormat(Qt::PlainText);
    // Plain text like the message: shown as it is written.
    if (!details.isEmpty())
        box.setDetailedText(details);
    // Blocks only the window it concerns: the alarm window and the tray icon's menu stay usable.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void ErrorBox::showCurrentException(QWidget* window) noexcept
{
    try {
        try {
            throw;
        } catch (const Error& error) {
            show(error.message(), window, error.details());
        } catch (const std::exception& error) {
            // Not one of ours: its text was not written for the operator.
            qCWarning(lcProgram).noquote() << QString::fromLocal8Bit(error.what());
            show(QString(), window);
        } catch (...) {
            show(QString(), window);
        }
    } catch (...) {
        // Not even the box could be shown; nothing is left to tell the operator with.
    }
}

} // namespace vorlen
