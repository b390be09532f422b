// GoogleTest main for tests that need Qt's event loop: a QApplication on the test display for
// GUI tests (VORLEN_GUI_TESTS defined), a QCoreApplication otherwise.
#include "common/Diagnostics.h"

#include <gtest/gtest.h>

#ifdef VORLEN_GUI_TESTS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The administrator's lines as the program writes them.
    vorlen::InstallDiagnostics();
    // Listing the tests (the build does it) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    int status = 0;
    {
        TestApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    return status;
}
