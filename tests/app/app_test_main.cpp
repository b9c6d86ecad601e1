// One QApplication for every GUI test, on the offscreen platform, with the
// settings and the state (captures, recovery files) in private folders, so a
// run never writes into the user's own, and message boxes recorded instead
// of shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

#include "AppTestSupport.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QTemporaryDir state;
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    MessageRecorder::Install();
    return RUN_ALL_TESTS();
}
