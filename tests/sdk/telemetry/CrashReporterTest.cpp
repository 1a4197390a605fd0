/*
 * Checks which uncaught exceptions are reported, what the report's URL says, and how a report
 * survives the crash. An exception counts when its stack or its reason names the SDK, or when it
 * has no reason; the report is a ping URL with the exception's name, reason and stack as
 * parameters. The handler stores that URL in the user defaults and on disk, then calls the handler
 * installed before it, and a stored report is sent again at the next launch. Pure functions are
 * tested directly, the handler in this process, and the real crash in child processes whose traces
 * the parent reads afterwards.
 */
#include "../net/PingTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/telemetry/DVACrashReporter.h"
#include "sdk/telemetry/DVAExperimentIDs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

// Stand-ins for code on an exception's stack; exported (the SDK's programs
// export their symbols), so the reporter can name them. One names the SDK.
[[gnu::noinline]] void DVACrashTestRaiseInSDK(const char* reason) {
    platform::Exception::raise(platform::kInvalidArgumentException, reason ? std::optional<std::string>(reason) : std::nullopt);
}
// Kept out of line so that it has a stack frame of its own. Its name does not name the SDK, so
// only the reason can make its exceptions reportable.
[[gnu::noinline]] void crashTestRaiseInApp(const char* reason) {
    platform::Exception::raise(platform::kRangeException, reason ? std::optional<std::string>(reason) : std::nullopt);
}

namespace {

using namespace pingtest;
using platform::testing::runMainUntil;

// The exception `raiser` raises, caught.
platform::Exception raised(void (*raiser)(const char*), const char* reason) {
    try {
        raiser(reason);
    } catch (const platform::Exception& exception) {
        // The copy keeps the call stack recorded at the raise, which the report's stack parameters
        // are built from.
        return exception;
    }
    // Reached only when the raiser returned normally; the placeholder below lets the calling test
    // go on to its own checks.
    ADD_FAILURE() << "nothing raised";
    return platform::Exception("none", std::nullopt);
}

// Parses the report URL back into its query parameters. An exception that is not reported gives an
// empty dictionary.
platform::Dictionary reportParameters(const platform::Exception& exception) {
    platform::URLPtr url = DVACrashReporter::reportURLForException(exception);
    if (!url) return {};
    return dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false);
}

class CrashReporter : public ::testing::Test {
protected:
    void SetUp() override {
        // No experiment ids, as in a new process: a test before may have left some.
        platform::UserDefaults::standard()->removeObjectForKey(kDVAExperimentIDStringKey);
        server_ = startTrustedServer();
        ASSERT_TRUE(server_);
    }
    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(CrashReporter, AnExceptionRaisedInTheSDKIsReportedWithItsReasonRedacted) {
    // The reason does not name the SDK, so its text must not leave the device; the report is made
    // because of the stack and says "redacted" instead.
    platform::Exception exception = raised(&DVACrashTestRaiseInSDK, "index 0x7ffd1234 beyond bounds");
    platform::URLPtr url = DVACrashReporter::reportURLForException(exception);
    ASSERT_TRUE(url);
    // A search from position 0 that must match at 0 is a test for a prefix.
    EXPECT_EQ(url->absoluteString().rfind(server_->baseURL() + "/ad/gen_204?", 0), 0u) << url->absoluteString();
    platform::Dictionary parameters = reportParameters(exception);
    EXPECT_EQ(parameters.keys(), (std::vector<std::string>{"os", "appid", "api", "js", "device", "dev-build", "excn",
                                                           "excr", "exclc", "excst", "id"}));
    EXPECT_EQ(parameters.get("excn"), platform::Value("NSInvalidArgumentException"));
    EXPECT_EQ(parameters.get("excr"), platform::Value("redacted"));
    // The demangled name of the SDK function found on the stack.
    EXPECT_EQ(parameters.get("exclc"), platform::Value("DVACrashTestRaiseInSDK(char const*)"));
    EXPECT_EQ(parameters.get("js"), platform::Value(DVARequest::sdkVersion()));
    EXPECT_EQ(parameters.get("dev-build"), platform::Value("0"));
    EXPECT_EQ(parameters.get("id"), platform::Value("zmob-apps-report-exception"));
    const std::string stack = parameters.get("excst").stringValue();
    // Each line of the stack text is an image and a symbol with a comma between them, and the test
    // program itself appears as "app".
    EXPECT_EQ(stack.rfind("app,DVACrashTestRaiseInSDK(char const*)\n", 0), 0u) << stack;
    EXPECT_LT(stack.size(), kDVACrashReportStackTextLimit);
}

// The report goes to the ads servers' HTTPS endpoint whatever the deployment
// names: the built-in servers without a base URL, one slash after a base
// that ends in one.
TEST_F(CrashReporter, TheReportGoesToAnHTTPSEndpointOfTheAdServers) {
    const std::string base = server_->baseURL();
    const struct {
        std::optional<std::string> setting;
        std::string expected;
    } cases[] = {{std::nullopt, "https://ads.dovade.com/ad/gen_204?"}, {base + "/", base + "/ad/gen_204?"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("no base URL"));
        // Read each time a report URL is built, so the change takes effect without a new reporter.
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, c.setting);
        platform::URLPtr url = DVACrashReporter::reportURLForException(raised(&DVACrashTestRaiseInSDK, "a reason"));
        ASSERT_TRUE(url);
        EXPECT_EQ(url->absoluteString().rfind(c.expected, 0), 0u) << url->absoluteString();
    }
    // Puts the server's own address back, since the last case left the one with a slash at its
    // end.
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, base);
}

TEST_F(CrashReporter, AReasonNamingTheSDKIsKeptWithoutItsAddresses) {
    struct Case {
        const char* reason;
        const char* reported;
    } cases[] = {
        {"DVASlot 0x7ffd1234abcd failed at 0XFF", "DVASlot # failed at #"},
        {"ZAZBannerView lost its slot", "ZAZBannerView lost its slot"},
        {nullptr, "unknown"},
    };
    // All of these are raised in app code, so the reason alone decides. Hexadecimal numbers turn
    // into "#" whether written with 0x or 0X, and a missing reason is reported as "unknown".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason ? c.reason : "no reason");
        platform::Dictionary parameters = reportParameters(raised(&crashTestRaiseInApp, c.reason));
        EXPECT_EQ(parameters.get("excr"), platform::Value(c.reported));
        // The mark for a stack on which no SDK function was found.
        EXPECT_EQ(parameters.get("exclc"), platform::Value("."));
        EXPECT_EQ(parameters.get("excn"), platform::Value("NSRangeException"));
    }
}

TEST_F(CrashReporter, AnAppExceptionIsNotReported) {
    // Neither the stack nor the reason names the SDK, so no URL is made at all.
    EXPECT_EQ(DVACrashReporter::reportURLForException(raised(&crashTestRaiseInApp, "array index 3 beyond bounds")), nullptr);
}

TEST_F(CrashReporter, FramesNameTheirImageAndSymbol) {
    // Never raised, so it has no stack of its own and the test can supply one. The reason names
    // the SDK, which makes it reportable whatever the frames are.
    platform::Exception exception(platform::kGenericException, "DVA test");
    // Return addresses just inside each function (the reporter looks one byte back).
    exception.setCallStackReturnAddresses({
        reinterpret_cast<std::uintptr_t>(&DVACrashTestRaiseInSDK) + 2,
        reinterpret_cast<std::uintptr_t>(&getppid) + 2,
        1,
    });
    platform::Dictionary parameters = reportParameters(exception);
    const std::string stack = parameters.get("excst").stringValue();
    // Only the image of the second frame is checked, as the symbol found there belongs to the C
    // library.
    EXPECT_EQ(stack.rfind("app,DVACrashTestRaiseInSDK(char const*)\nlibc.so.6,", 0), 0u) << stack;
    // Address 1 lies in no loaded image, so both parts of its line get fallback words and the
    // frame is still listed.
    EXPECT_TRUE(stack.ends_with("\nmissing,unavailable")) << stack;
    EXPECT_EQ(parameters.get("exclc"), platform::Value("DVACrashTestRaiseInSDK(char const*)"));
}

TEST(CrashReporterStack, FramesAreKeptWhileTheTextStaysUnder600Characters) {
    const std::string hundred(100, 'f');
    struct Case {
        std::vector<std::string> frames;
        std::size_t kept;  // 0: no stack text
    } cases[] = {
        {std::vector<std::string>(6, hundred), 5},     // 5 × 100 + 4 = 504; a sixth makes 605
        {{std::string(599, 'a')}, 1},
        {{std::string(600, 'a'), "app,short"}, 0},     // a first frame too long leaves no text
        {{std::string(498, 'a'), "b"}, 2},             // 498 + 1 + 1 = 500
        {{std::string(597, 'a'), "b", "c"}, 2},        // 597 + 1 + 1 = 599; with "c" 601
        {{}, 0},
    };
    // Frames are joined by newlines, and the total must stay below 600. The first frame that does
    // not fit ends the text: "app,short" would fit by itself but is not used after the 600
    // character one.
    for (const Case& c : cases) {
        std::optional<std::string> text = DVACrashReporter::stackTextFromFrames(c.frames);
        if (c.kept == 0) {
            EXPECT_FALSE(text);
            continue;
        }
        ASSERT_TRUE(text);
        EXPECT_LT(text->size(), kDVACrashReportStackTextLimit);
        // Joined frames have one newline fewer than there are frames: five frames of 100
        // characters contain four, and 4 + 1 = 5.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) + 1, c.kept);
    }
}

TEST(CrashReporterProfile, TheDevelopmentFlagReadsGetTaskAllow) {
    auto data = [](const std::string& text) { return std::optional<platform::Data>(platform::Data(text.begin(), text.end())); };
    // Counted from the key's name, the first "<" opens its closing tag, the second the value and
    // the third whatever follows. Without that third one the value is not recognised, even when it
    // says true.
    struct Case {
        // No value means there is no profile, which is a different case from a profile with no
        // content; both read as not a development build.
        std::optional<platform::Data> profile;
        bool development;
    } cases[] = {
        {data("<key>get-task-allow</key>\n<true/>\n<key>x</key>"), true},
        {data("<key>get-task-allow</key><false/><key>x</key>"), false},
        {data("<key>get-task-allow</key><true/>"), false},  // no third "<"
        {data("<key>other</key><true/><key>x</key>"), false},
        {data(""), false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DVACrashReporter::developmentBuildFromProvisioningProfile(c.profile), c.development);
}

// ---- The handler chain ----

int previousHandlerCalls = 0;
// The handler is a plain function pointer and cannot capture, so what it saw is left in globals
// for the test.
std::optional<std::int64_t> storedWhenPreviousHandlerRan;
void countingPreviousHandler(const platform::Exception&) {
    ++previousHandlerCalls;
    // Taken while the handler runs, so it shows what had been stored by then and not what was
    // added or cleared later.
    storedWhenPreviousHandlerRan = storedCount(kDVACrashReportingRetryGroupKey);
}

TEST_F(CrashReporter, TheReportIsStoredAndSavedBeforeThePreviousHandlerRuns) {
    // Has to be installed before the reporter is first used, because the reporter takes over from
    // the handler it finds at that point.
    platform::setUncaughtExceptionHandler(&countingPreviousHandler);
    auto reporter = DVACrashReporter::sharedInstance();
    EXPECT_EQ(reporter->previousUncaughtExceptionHandler(), &countingPreviousHandler);
    EXPECT_TRUE(reporter->reportingEnabled());

    // Called directly rather than through a real crash; the counting handler returns, so the
    // process lives on and can check the results.
    reporter->handleUncaughtException(raised(&DVACrashTestRaiseInSDK, "boom"));
    EXPECT_EQ(previousHandlerCalls, 1);
    EXPECT_EQ(storedWhenPreviousHandlerRan, 1);
    // Written to disk as well, before the process would end.
    auto file = platform::FileManager::defaultManager()->contentsAtPath(platform::UserDefaults::standard()->filePath());
    ASSERT_TRUE(file);
    auto saved = platform::plistParse(*file);
    ASSERT_TRUE(saved && (*saved)[kDVACrashReportingRetryGroupKey].isDictionary());
    // One entry for one exception, read from the file itself and not from the defaults in memory.
    EXPECT_EQ((*saved)[kDVACrashReportingRetryGroupKey].asDictionary()->size(), 1u);

    // The ping goes out too, and its success clears the store.
    ASSERT_TRUE(runMainUntil([&] { return server_->hitCount("/ad/gen_204") == 1; }));
    // Waiting for the store to empty also matters for the second half, which expects to find 0
    // there.
    ASSERT_TRUE(runMainUntil([] { return storedCount(kDVACrashReportingRetryGroupKey) == 0; }));

    // Switched off: nothing is stored, the previous handler still runs.
    reporter->setReportingEnabled(false);
    reporter->handleUncaughtException(raised(&DVACrashTestRaiseInSDK, "boom again"));
    EXPECT_EQ(previousHandlerCalls, 2);
    // The value is 0 and not empty, so the handler did run and found nothing stored.
    EXPECT_EQ(storedWhenPreviousHandlerRan, 0);
    ASSERT_TRUE(settle());
    EXPECT_EQ(server_->hitCount("/ad/gen_204"), 1u);
}

// ---- A real crash, and the next launch ----

constexpr const char* kCrashRole = "crash";
// Parent and child share no memory, so the child's handler leaves its trace in a file inside the
// container directory, where the parent can find it.
constexpr const char* kPreviousHandlerFile = "previous-handler.txt";

std::string previousHandlerFile() { return platform::testing::containerDirectory() + "/" + kPreviousHandlerFile; }

void recordingPreviousHandler(const platform::Exception& exception) {
    // The stream is a temporary that closes at the end of the statement, so the name is in the
    // file before the process aborts.
    std::ofstream(previousHandlerFile()) << exception.name();
}

TEST(CrashReporterChild, RaisesOnAQueue) {
    // Without the role this test would bring down an ordinary run, so it is skipped there.
    if (!platform::testing::isChildRole(kCrashRole)) GTEST_SKIP() << "runs as a child of CrashReporterRelaunch";
    // Comes before the reporter's first use, as the reporter chains to the handler already in
    // place.
    platform::setUncaughtExceptionHandler(&recordingPreviousHandler);
    DVACrashReporter::sharedInstance();
    const char* where = std::getenv("CRASH_TEST_WHERE");
    auto raiser = where && std::string(where) == "app" ? &crashTestRaiseInApp : &DVACrashTestRaiseInSDK;
    // Reporting is off but the exception still comes from SDK code, so only the switch can explain
    // a missing report.
    if (where && std::string(where) == "disabled") DVACrashReporter::sharedInstance()->setReportingEnabled(false);
    // Raised on a queue's thread, because GoogleTest can catch an exception that leaves the test
    // body and the process would then not end.
    platform::DispatchQueue::createSerial("com.kestrane.test.crash")->async([raiser] { raiser("something went wrong"); });
    // The process ends on the queue's thread.
    std::promise<void>().get_future().wait_for(std::chrono::seconds(60));
    // Reached only if the process is still alive after the 60 second wait.
    ADD_FAILURE() << "the exception did not end the process";
}

// Crashes a child that raises as `where` says; true when it ended by abort.
bool crashChild(const char* where) {
    platform::testing::ChildProcess child = platform::testing::ChildProcess::start(
        "CrashReporterChild.RaisesOnAQueue", kCrashRole, {}, {std::string("CRASH_TEST_WHERE=") + where});
    const int status = child.wait();
    // A status of -1 is no real exit status, so it is ruled out before the macros take it apart. A
    // normal exit or another signal counts as failure too.
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT;
}

std::string previousHandlerRecord() {
    std::ifstream file(previousHandlerFile());
    std::string name;
    std::getline(file, name);
    // Removed after reading, so the next crash cannot pass on the record of this one. When no file
    // was written the name stays empty.
    std::remove(previousHandlerFile().c_str());
    return name;
}

TEST(CrashReporterRelaunch, AnSDKCrashIsStoredAndSentAtTheNextLaunch) {
    platform::testing::ManualClockScope clock;
    auto server = startTrustedServer();
    ASSERT_TRUE(server);
    ASSERT_TRUE(crashChild("sdk"));
    EXPECT_EQ(previousHandlerRecord(), "NSInvalidArgumentException");

    // This process is the next launch (its defaults are first read here).
    std::optional<platform::Dictionary> stored = platform::UserDefaults::standard()->dictionaryForKey(kDVACrashReportingRetryGroupKey);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    // The store is keyed by the report's whole URL, and the entry holds the retries left.
    const std::string report = stored->keys()[0];
    // Nothing has been used up yet: the entry still has the full number of retries.
    EXPECT_EQ(stored->get(report)[kDVARetryCountKey].integerValue(), kDVADefaultURLRetryCount);
    platform::URLPtr url = platform::URL::create(report);
    ASSERT_TRUE(url);
    EXPECT_EQ(dva_parameterValueForKey(url, "excr"), "redacted");
    EXPECT_EQ(dva_parameterValueForKey(url, "exclc"), "DVACrashTestRaiseInSDK(char const*)");

    // The crashing process may have sent its ping before it died, so the hits are cleared to make
    // the count of 1 below mean the resend.
    server->clearHits();  // whatever the crashing process got out
    startPasses();
    clock.advance(3s);
    ASSERT_TRUE(runMainUntil([&] { return server->hitCount("/ad/gen_204") == 1; }));
    // Base address, path and query put together must equal the stored key, so the report is sent
    // again exactly as it was saved.
    EXPECT_EQ(server->baseURL() + "/ad/gen_204?" + server->hits("/ad/gen_204")[0].query, report);
    ASSERT_TRUE(runMainUntil([] { return storedCount(kDVACrashReportingRetryGroupKey) == 0; }));
}

TEST(CrashReporterRelaunch, AppCrashesAndDisabledReportingStoreNothingButThePreviousHandlerRuns) {
    // An exception from app code, and one from SDK code with reporting switched off. The recorded
    // names differ because each raiser uses its own exception name.
    for (const char* where : {"app", "disabled"}) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(crashChild(where));
        EXPECT_EQ(previousHandlerRecord(), where == std::string("app") ? "NSRangeException" : "NSInvalidArgumentException");
    }
    // Checked after both children have ended: the key is absent, not present with an empty
    // dictionary.
    EXPECT_FALSE(platform::UserDefaults::standard()->dictionaryForKey(kDVACrashReportingRetryGroupKey));
}

} // namespace
