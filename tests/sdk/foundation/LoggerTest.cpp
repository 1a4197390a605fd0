#include "sdk/foundation/DVALogger.h"

#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Each test runs in a process of its own, so the threshold and the queue start fresh.

TEST(DVALogger, PublicMessagesCarryThePrefixAndKeepPercentSigns) {
    CaptureStderr();
    auto logger = DVALogger::sharedInstance();
    EXPECT_EQ(logger, DVALogger::sharedInstance());
    logger->logPublicMessage("first %d %@ 100%");
    logger->logPublicMessage("second");
    DVALogWithLevel(1, "third %@ %d %s %.2f %lu %@", std::string("x"), -7, "y", 2.5, 42ul, platform::Value(3));
    logger->waitForLogging();
    EXPECT_EQ(GetCapturedStderr(), "<Dovade> first %d %@ 100%\n<Dovade> second\nthird x -7 y 2.50 42 3\n");
}

// Pages and servers write into the log: what they send reaches the terminal
// as text, never as a control sequence; line breaks, tabs and other
// characters stay as they are.
TEST(DVALogger, ControlCharactersAreWrittenAsTheirCodes) {
    CaptureStderr();
    DVALogWithLevel(1, "%@", std::string("a\x1B[2Jb\rc") + '\0' + "d\x07" "e\x7F f\xC2\x9Bg\n\th\xC3\xA9%1B");
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_EQ(GetCapturedStderr(), "a\\x1B[2Jb\\x0Dc\\x00d\\x07e\\x7F f\\u009Bg\n\th\xC3\xA9%1B\n");
}

TEST(DVALogger, ThresholdZeroSilencesAndNeverMakesTheQueue) {
    auto logger = DVALogger::sharedInstance();
    logger->setLogLevelThreshold(0);
    CaptureStderr();
    logger->logPublicMessage("hidden");
    DVALogWithLevel(1, "hidden %@", "too");
    logger->waitForLogging();  // returns at once: nothing was ever logged
    EXPECT_FALSE(DVALogger::loggingQueueExists());
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(DVALogger, LevelsAboveTheThresholdAreDropped) {
    CaptureStderr();
    DVALogWithLevel(2, "too detailed");
    EXPECT_FALSE(DVALogger::loggingQueueExists());
    DVALogger::sharedInstance()->setLogLevelThreshold(2);
    DVALogWithLevel(2, "now shown");
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_TRUE(DVALogger::loggingQueueExists());
    EXPECT_EQ(GetCapturedStderr(), "now shown\n");
}

TEST(DVALogger, WaitForLoggingCoversLinesFromOtherThreads) {
    CaptureStderr();
    std::thread([] {
        for (int i = 0; i < 3; ++i) DVALogWithLevel(1, "line %d", i);
    }).join();
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_EQ(GetCapturedStderr(), "line 0\nline 1\nline 2\n");
}

// The logger and its queue outlive everything that may log while the process
// ends: a log made after the process's static objects were destroyed (an
// exit handler registered before the logger was first used runs after them,
// as a worker thread still logging at exit would) finds both intact.
constexpr const char* kLateLogRole = "late-log";

TEST(DVALoggerChild, LogsWhileTheProcessEnds) {
    if (!platform::testing::isChildRole(kLateLogRole)) GTEST_SKIP() << "runs as a child of the exit test";
    std::atexit(+[] {
        DVALogger::sharedInstance()->logPublicMessage("logged at exit");
        DVALogWithLevel(1, "%@", std::string("logged at exit, too"));
    });
    DVALogger::sharedInstance()->logPublicMessage("logged before exit");
    DVALogger::sharedInstance()->waitForLogging();
    std::exit(0);
}

TEST(DVALogger, LoggingWhileTheProcessEndsIsSafe) {
    const std::string log = platform::testing::containerDirectory() + "/late-log.txt";
    EXPECT_EQ(platform::testing::runChild("DVALoggerChild.LogsWhileTheProcessEnds", kLateLogRole, log), 0);
    // Every line is written, the ones logged at exit too.
    std::ifstream file(log);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("<Dovade> logged before exit\n<Dovade> logged at exit\nlogged at exit, too\n"),
              std::string::npos)
        << written;
}
