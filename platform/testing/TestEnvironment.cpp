#include "platform/testing/TestEnvironment.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/web/WebEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <string_view>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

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

namespace {
// The locales built for the tests, by name, loaded once by useTestLocales.
std::map<std::string, locale_t>& builtLocales() {
    static auto* locales = new std::map<std::string, locale_t>();
    return *locales;
}
} // namespace

void useTestLocales() {
#ifdef KESTRANE_TEST_LOCALE_DIR
    // LOCPATH is set only while they load, before any thread starts: the C
    // library keeps the path it read from LOCPATH at every locale load for
    // good (a leak the checker reports), and the library loaders of every
    // process started with it in its environment load a locale.
    std::error_code error;
    std::filesystem::directory_iterator built(KESTRANE_TEST_LOCALE_DIR, error);
    if (error) return;
    const char* given = std::getenv("LOCPATH");
    const std::optional<std::string> previous = given ? std::optional<std::string>(given) : std::nullopt;
    setenv("LOCPATH", KESTRANE_TEST_LOCALE_DIR, 1);
    for (const auto& entry : built) {
        const std::string name = entry.path().filename().string();
#if defined(__SANITIZE_ADDRESS__)
        __lsan::ScopedDisabler keptByTheLibrary;
#endif
        if (locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), nullptr)) builtLocales()[name] = locale;
    }
    if (previous) setenv("LOCPATH", previous->c_str(), 1);
    else unsetenv("LOCPATH");
#endif
}

ThreadLocaleScope::ThreadLocaleScope(const char* locale) : name_(locale) {
    auto built = builtLocales().find(locale);
    if (built != builtLocales().end()) {
        locale_ = built->second;
    } else {
        owned_ = locale_ = newlocale(LC_ALL_MASK, locale, nullptr);
    }
    if (locale_) previous_ = uselocale(locale_);
}

ThreadLocaleScope::~ThreadLocaleScope() {
    if (!locale_) return;
    uselocale(previous_);
    if (owned_) freelocale(owned_);
}

bool testLocalesMayBeMissing() {
    const char* optional = std::getenv("KESTRANE_TEST_LOCALES_OPTIONAL");
    return optional && std::string_view(optional) == "1";
}

std::string missingTestLocaleText(const std::string& locale) {
    std::string text = locale + " is neither installed nor built for the tests: ";
#if defined(KESTRANE_TEST_LOCALE_BUILDER) && defined(KESTRANE_TEST_LOCALE_LOG_DIR)
    if (std::string_view(KESTRANE_TEST_LOCALE_BUILDER).empty()) {
        text += "the build found no localedef";
    } else {
        const std::string log = std::string(KESTRANE_TEST_LOCALE_LOG_DIR) + "/" + locale + ".log";
        text += "localedef did not build it";
        std::ifstream file(log);
        std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (output.size() > 1000) output = output.substr(0, 1000) + "...";
        text += file ? " (its output, from " + log + "):\n" + output : " (no record of it in " + log + ")";
    }
#else
    text += "this build makes no test locales";
#endif
    return text + "\nWhere the test locales may be missing, KESTRANE_TEST_LOCALES_OPTIONAL=1 has such tests skip.";
}

ManualClockScope::ManualClockScope(double wallStart) : clock_(std::make_shared<ManualClock>(wallStart)) {
    Clock::install(clock_);
}

ManualClockScope::~ManualClockScope() { Clock::install(nullptr); }

bool ManualClockScope::advanceAndRunDueMainBlocks(Seconds span) {
    advance(span);
    // Due blocks leave the `after` scheduler in deadline order, and the main
    // queue runs them in that order: the marker, due last, runs last.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::main()->after(Seconds::zero(), [reached] { *reached = true; });
    return runMainUntil([&] { return reached->load(); });
}

bool ManualClockScope::pass(Seconds span, Seconds step) {
    // Whole steps, so that a span of n steps is never taken as n + 1 for a rounding.
    const auto steps = static_cast<long>(std::ceil(span / step - 1e-9));
    for (long i = 0; i < steps; ++i)
        if (!advanceAndRunDueMainBlocks(step)) return false;
    // What the last step's blocks queued on the main queue.
    return runQueuedMainBlocks();
}

bool ManualClockScope::settle(const std::function<bool()>& predicate, Seconds limit, Seconds step) {
    for (Seconds passed{0}; passed < limit; passed += step) {
        if (runMainUntil(predicate, step.count())) return true;
        advance(step);
    }
    return predicate();
}

void spinMain(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A thread the machine let wait past `end` still handles what is ready.
    RunLoop::main().runOnce();
    RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= end; }, seconds + 1.0);
}

bool runQueuedMainBlocks() {
    // The main queue runs its blocks in order: the marker, queued last, runs last.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::main()->async([reached] { *reached = true; });
    return runMainUntil([&] { return reached->load(); });
}

std::vector<int> killWebProcesses() {
    std::vector<int> ended;
    for (int pid : WebEngine::webProcessIdentifiers())
        if (::kill(pid, SIGKILL) == 0) ended.push_back(pid);
    return ended;
}

HangGracePeriodScope::HangGracePeriodScope(Seconds grace) : previous_(WebEngine::shared().hangGracePeriod()) {
    WebEngine::shared().setHangGracePeriod(grace);
}

HangGracePeriodScope::~HangGracePeriodScope() { WebEngine::shared().setHangGracePeriod(previous_); }

ChildProcess ChildProcess::start(const std::string& testName, const std::string& role,
                                 const std::string& errorOutputPath, const std::vector<std::string>& environment) {
    containerDirectory();  // the child shares it through the environment
    std::string filter = "--gtest_filter=" + testName;
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {program.data(), filter.data(), nullptr};
    // The child runs the one test it is asked for, whichever shard of its
    // binary the parent runs in. Its role, the deployment settings this
    // process overrides and `environment` go into the child's environment
    // only: setenv here would race with this process's threads that read
    // their own.
    std::vector<std::string> entries{std::string(kChildRoleVariable) + "=" + role};
    for (const char* variable : {kAdsBaseURLEnvironmentVariable, kTrustedCertificatesEnvironmentVariable})
        if (auto value = deploymentSettingOverride(variable)) entries.push_back(std::string(variable) + "=" + *value);
    entries.insert(entries.end(), environment.begin(), environment.end());
    auto replaced = [&](std::string_view entry) {
        return std::any_of(entries.begin(), entries.end(), [&](const std::string& own) {
            return entry.starts_with(own.substr(0, own.find('=') + 1));
        });
    };
    std::vector<char*> childEnvironment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("GTEST_TOTAL_SHARDS=") && !variable.starts_with("GTEST_SHARD_INDEX=") && !replaced(variable))
            childEnvironment.push_back(*entry);
    }
    for (const auto& entry : entries) childEnvironment.push_back(const_cast<char*>(entry.c_str()));
    childEnvironment.push_back(nullptr);
    ChildProcess child;
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorOutputPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorOutputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, childEnvironment.data()) == 0) child.pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended ? status : -1;
}

int runChild(const std::string& testName, const std::string& role, const std::string& errorOutputPath) {
    ChildProcess child = ChildProcess::start(testName, role, errorOutputPath);
    const int status = child.wait();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isChildRole(const std::string& role) {
    const char* value = std::getenv(kChildRoleVariable);
    return value && role == value;
}

} // namespace platform::testing
