#pragma once

#include <QStringList>

#include <functional>
#include <string>

// A test body that runs only in a child process one of the tests starts (in a user namespace of its own, say):
// registered with the test framework in that process alone, it is no test of its own in any other run.
namespace testsupport {

/// Keeps register, which registers the body as test name ("Suite.Name"), for a child started as childProcess says.
bool addChildTest(const std::string& name, std::function<void()> registerIt);

/// From main, before the tests run: in a child, registers the one test it was started for and runs only that.
void registerRequestedChildTest();

/// The environment variable and the arguments that start this test program as the child running name.
const char* childVariable();
QStringList childArguments(const std::string& name);

} // namespace testsupport

/// Like TEST_F, for a body that runs only as a child (see above).
#define KORVALO_CHILD_TEST_F(fixture, name)                                                                            \
    class fixture##_##name##_Child : public fixture {                                                                  \
    public:                                                                                                            \
        void TestBody() override;                                                                                      \
    };                                                                                                                 \
    [[maybe_unused]] const bool fixture##_##name##_added = testsupport::addChildTest(#fixture "." #name, [] {          \
        ::testing::RegisterTest(#fixture, #name, nullptr, nullptr, __FILE__, __LINE__,                                 \
                                []() -> fixture* { return new fixture##_##name##_Child; });                            \
    });                                                                                                                \
    void fixture##_##name##_Child::TestBody()
