/*
 * Collects child test bodies by name and, when the environment variable names one, registers that
 * body with the test framework and narrows the run to it.
 */
#include "support/ChildTest.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace testsupport {
namespace {

std::map<std::string, std::function<void()>>& children() {
    // A function-local static exists from its first use, so static initialisers in other source
    // files can add to it in whatever order they run.
    static std::map<std::string, std::function<void()>> registered;
    return registered;
}

} // namespace

bool addChildTest(const std::string& name, std::function<void()> registerIt) {
    children().emplace(name, std::move(registerIt));
    return true;
}

const char* childVariable() {
    return "KORVALO_TEST_CHILD";
}

void registerRequestedChildTest() {
    const char* requested = std::getenv(childVariable());
    if (requested == nullptr) {
        return;
    }
    const auto child = children().find(requested);
    if (child != children().end()) {
        child->second();
    }
    // Nothing else runs there; an unknown name runs nothing, which the parent sees.
    GTEST_FLAG_SET(filter, requested);
}

QStringList childArguments(const std::string& name) {
    return {QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=") + QString::fromStdString(name)};
}

} // namespace testsupport
