#include "support/ChildTest.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

// Every test program runs offscreen with a QApplication, so widget and core tests share one main.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::registerRequestedChildTest();
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    return RUN_ALL_TESTS();
}
