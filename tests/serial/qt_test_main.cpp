// GoogleTest entry for tests that use Qt SerialPort: Qt wants an application object for its
// socket notifiers, even though the library only makes blocking calls.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
