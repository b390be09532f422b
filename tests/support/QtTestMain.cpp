// GoogleTest main for tests that need Qt's event loop: a QApplication on the test display for
// GUI tests (VORLEN_GUI_TESTS defined), a QCoreApplication otherwise.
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
    // Listing the tests (the build does it) needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
