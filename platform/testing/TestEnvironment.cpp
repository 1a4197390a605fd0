#include "platform/testing/TestEnvironment.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Screen.h"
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
#include <gtest/gtest.h>
#include <iterator>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <map>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

extern char** environ;

namespace platform::testing {

int bindLoopbackSocket(int& fd, int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (backlog > 0) ::listen(fd, backlog);
    return static_cast<int>(ntohs(address.sin_port));
}

int closedLoopbackPort() {
    static const int port = [] {
        int reserved = -1;
        const int bound = bindLoopbackSocket(reserved, 0);
        return bound != 0 ? bound : 9;  // the discard port: nothing of ours listens there
    }();
    return port;
}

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

std::filesystem::path testOutputDirectory() {
    const char* configured = std::getenv("KESTRANE_TEST_OUTPUT");
    std::filesystem::path directory = configured && *configured ? configured : "test-output";
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    return directory;
}

void saveKeyWindowPicture(const std::string& name) {
    platform::Error error;
    EXPECT_TRUE(Screen::mainScreen()->writeKeyWindowPNG((testOutputDirectory() / (name + ".png")).string(), &error))
        << error.description();
}

bool runQueuedMainBlocks() {
    // The main queue runs its blocks in order: the marker, queued last, runs last.
    auto reached = std::make_shared<std::atomic<bool>>(false);
    DispatchQueue::main()->async([reached] { *reached = true; });
    return runMainUntil([&] { return reached->load(); });
}

namespace {

// The inode a descriptor link ("socket:[123]") names, 0 when it names no socket.
unsigned long socketInode(const std::string& link) {
    if (!link.starts_with("socket:[")) return 0;
    return std::strtoul(link.c_str() + 8, nullptr, 10);
}

std::string descriptorLink(const std::string& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// Every local socket's peer, by inode, as the kernel's socket diagnostics tell it.
std::map<unsigned long, unsigned long> localSocketPeers() {
    std::map<unsigned long, unsigned long> peers;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return peers;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_PEER;
    if (::send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        ::close(fd);
        return peers;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length <= 0) break;
        int left = static_cast<int>(length);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            auto* socket = static_cast<unix_diag_msg*>(NLMSG_DATA(message));
            int attributesLeft = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto* attribute = reinterpret_cast<rtattr*>(socket + 1); RTA_OK(attribute, attributesLeft);
                 attribute = RTA_NEXT(attribute, attributesLeft))
                if (attribute->rta_type == UNIX_DIAG_PEER)
                    peers[socket->udiag_ino] = *static_cast<std::uint32_t*>(RTA_DATA(attribute));
        }
    }
    ::close(fd);
    return peers;
}

// Whether the web process `pid` is still starting: a new one first hands its
// id to the engine through a socket named last on its command line, and
// closes it. Until then the other end is this process's.
bool webProcessStarting(int pid, const std::map<unsigned long, unsigned long>& peers,
                        const std::vector<unsigned long>& ownSockets) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
    if (arguments.size() < 4) return false;
    const unsigned long inode =
        socketInode(descriptorLink("/proc/" + std::to_string(pid) + "/fd/" + arguments[3]));
    auto peer = peers.find(inode);
    return inode && peer != peers.end() &&
           std::find(ownSockets.begin(), ownSockets.end(), peer->second) != ownSockets.end();
}

} // namespace

std::vector<int> killWebProcesses() {
    // A web process ended before it handed its id to the engine leaves the
    // engine's read of it short, and the engine then aborts this process:
    // each is waited for until it has.
    std::vector<int> processes = WebEngine::webProcessIdentifiers();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kEventWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<unsigned long> ownSockets;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            if (unsigned long inode = socketInode(descriptorLink(entry.path().string()))) ownSockets.push_back(inode);
        const auto peers = localSocketPeers();
        if (std::none_of(processes.begin(), processes.end(),
                         [&](int pid) { return webProcessStarting(pid, peers, ownSockets); }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        processes = WebEngine::webProcessIdentifiers();
    }
    std::vector<int> ended;
    for (int pid : processes)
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
