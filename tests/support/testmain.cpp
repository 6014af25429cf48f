// Entry point of every test binary: isolates HOME, makes the Qt application
// object the test needs, then runs GoogleTest.
#include "support/testenv.h"
#include "support/xvfbserver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    vesper::test::isolateEnvironment();
    ::setenv("GGML_NO_BACKTRACE", "1", 1);

#if defined(VESPER_TEST_MAIN_X11)
    static vesper::test::XvfbServer xvfb;
    if (!xvfb.start()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", xvfb.display().toUtf8().constData(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
#elif defined(VESPER_TEST_MAIN_GUI)
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
