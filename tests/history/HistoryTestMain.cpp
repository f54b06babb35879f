// GoogleTest main with a QCoreApplication: the upload queue's timer needs an event dispatcher.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The queue's lock of a shared history lies beside the desk's own history: never the user's.
    QTemporaryDir data;
    if (std::getenv("KORVAN_TEST_KEEP_CONFIG") == nullptr)
        setenv("XDG_DATA_HOME", data.path().toLocal8Bit().constData(), 1);
    QCoreApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
