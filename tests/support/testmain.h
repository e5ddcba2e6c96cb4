#pragma once

#include "common/utilities/utils.h"
#include "support/testenvironment.h"

#include <QApplication>
#include <QtTest>

// A QtTest main whose process gets private folders (TestEnvironment) and the program's
// organisation and application names, so QSettings and the data folder behave as in the program.
#define DRAVIK_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        dravik_test::TestEnvironment environment;                                                  \
        utilities::setupApplicationInfo();                                                         \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
