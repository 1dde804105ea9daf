#include <QApplication>

#include <gtest/gtest.h>

// Every test program runs under a Qt application so coroutines, sockets and widgets have an
// event loop (offscreen unless the environment says otherwise).
int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
