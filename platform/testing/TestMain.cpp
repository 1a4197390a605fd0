// The main of every test binary: a fresh app container per test process, and
// the container removed afterwards unless KESTRANE_KEEP_CONTAINER is set.
#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer: the loopback and reference servers run on cpp-httplib, which
// the distribution ships compiled (libcpp-httplib.so, not instrumented; its
// header only declares). The sanitizer sees that library's memory accesses only
// where it calls intercepted functions (memcmp, memcpy, new) and misses what
// orders them inside it, so its worker threads' use of its own state (the
// route patterns' regex matchers) reads as races. Interceptors called directly
// from that one library are ignored; our handlers, which it calls, are
// instrumented and checked as everywhere else.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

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
