#include "platform/testing/TestEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace platform::testing {

const std::string& containerDirectory() {
    static const std::string dir = [] {
        if (const char* preset = std::getenv("KESTRANE_CONTAINER"); preset && *preset) return std::string(preset);
        std::string path = (std::filesystem::temp_directory_path() / ("kestrane-test-" + std::to_string(getpid()) + "-XXXXXX")).string();
        char* made = mkdtemp(path.data());
        std::string result = made ? std::string(made) : path;
        setenv("KESTRANE_CONTAINER", result.c_str(), 1);
        return result;
    }();
    return dir;
}

ManualClockScope::ManualClockScope(double wallStart) : clock_(std::make_shared<ManualClock>(wallStart)) {
    Clock::install(clock_);
}

ManualClockScope::~ManualClockScope() { Clock::install(nullptr); }

void spinMain(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1.0);
}

} // namespace platform::testing
