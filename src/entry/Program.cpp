#include "Program.h"

#include "alarm/Main.h"
#include "common/Error.h"
#include "entry/Application.h"
#include "entry/ErrorBox.h"
#include "eventlog/DB.h"
#include "history/HistoricoForm.h"

#include <memory>

namespace vorlen {

namespace {

void showStartFailure()
{
    try {
        throw;
    } catch (const Error& error) {
        ErrorBox::show(error.message(), ErrorBox::Modality::TrayStaysReachable);
    } catch (const std::exception& error) {
        ErrorBox::show(QString::fromUtf8(error.what()), ErrorBox::Modality::TrayStaysReachable);
    } catch (...) {
        ErrorBox::show(QString(), ErrorBox::Modality::TrayStaysReachable);
    }
}

} // namespace

int RunVorlen(int& argc, char** argv)
{
    Application app(argc, argv);

    // Created in this order and destroyed in the reverse one; a global holds its object from its
    // creation until it is destroyed.
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TDatabase> database;
    std::unique_ptr<TformHistorico> history;
    const auto destroyAll = [&] {
        if (mainForm)
            mainForm->endHandOvers();
        formHistorico = nullptr;
        history.reset();
        Database = nullptr;
        database.reset();
        MainForm = nullptr;
        mainForm.reset();
    };

    try {
        mainForm = std::make_unique<TMainForm>();
        MainForm = mainForm.get();
        database = std::make_unique<TDatabase>();
        Database = database.get();
        history = std::make_unique<TformHistorico>();
        formHistorico = history.get();
    } catch (...) {
        showStartFailure();
        destroyAll();
        return 0;
    }

    mainForm->show();
    app.exec();
    destroyAll();
    return 0;
}

} // namespace vorlen
