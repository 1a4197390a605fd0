// The main of every test binary: a fresh app container per test process, and
// the container removed afterwards unless KESTRANE_KEEP_CONTAINER is set.
#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool ownContainer = !std::getenv("KESTRANE_CONTAINER");
    const std::string container = platform::testing::containerDirectory();
    int result = RUN_ALL_TESTS();
    if (ownContainer && !std::getenv("KESTRANE_KEEP_CONTAINER")) {
        std::error_code ignored;
        std::filesystem::remove_all(container, ignored);
    }
    return result;
}
