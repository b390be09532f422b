#include "Program.h"

#include "alarm/Main.h"
#include "common/Error.h"
#include "entry/Application.h"
#include "entry/ErrorBox.h"

#include <memory>

namespace vorlen {

namespace {

void showStartFailure()
{
    try {
        throw;
    } catch (const Error& error) {
        ErrorBox::show(error.message());
    } catch (const std::exception& error) {
        ErrorBox::show(QString::fromUtf8(error.what()));
    } catch (...) {
        ErrorBox::show(QString());
    }
}

} // namespace

int RunVorlen(int& argc, char** argv)
{
    Application app(argc, argv);

    std::unique_ptr<TMainForm> mainForm;
    try {
        mainForm = std::make_unique<TMainForm>();
        MainForm = mainForm.get();
    } catch (...) {
        showStartFailure();
        MainForm = nullptr;
        return 0;
    }

    mainForm->show();
    app.exec();
    mainForm->endHandOvers();

    MainForm = nullptr;
    mainForm.reset();
    return 0;
}

} // namespace vorlen
