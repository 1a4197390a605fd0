// What a page may put into the app's log: its text cut short, its lines
// limited in rate, and one line that says how many were dropped.
#include "sdk/foundation/DVAPageLogLimit.h"

#include "platform/foundation/Text.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVALogger.h"

#include <gtest/gtest.h>

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

namespace {

std::vector<std::string> loggedLines() {
    DVALogger::sharedInstance()->waitForLogging();
    std::vector<std::string> lines = platform::components(GetCapturedStderr(), "\n");
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TEST(PageLogLimitTest, APagesTextIsCutAtACharacter) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    std::string accents;
    for (int n = 0; n < 150; ++n) accents += e;
    const struct {
        std::string text, shown;
    } rows[] = {
        {"short", "short"},
        {std::string(200, 'x'), std::string(200, 'x')},
        {std::string(4096, 'x'), std::string(200, 'x') + "…"},
        {accents, accents.substr(0, 200) + "…"},
        // Byte 200 falls inside a character: the cut comes before it.
        {"a" + accents, "a" + accents.substr(0, 198) + "…"},
    };
    for (const auto& row : rows) EXPECT_EQ(DVAPageLogLimit::shortened(row.text), row.shown) << row.text.size();
}

TEST(PageLogLimitTest, LinesPastTheRateAreDroppedAndTheirCountSaid) {
    platform::testing::ManualClockScope clock;
    DVAPageLogLimit limit;
    const std::string text(4096, 'x');
    CaptureStderr();
    // A burst, then one line a second.
    for (int n = 0; n < 100; ++n) limit.log("page: ", text);
    clock.advance(platform::Seconds(1));
    limit.log("page: ", "a second later");
    limit.log("page: ", "too soon");
    clock.advance(platform::Seconds(0.5));
    limit.log("page: ", "still too soon");
    // The page goes: the count of the last ones dropped is said too.
    limit.flushDroppedCount();
    limit.flushDroppedCount();
    const std::vector<std::string> lines = loggedLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kDVAPageLogLineBurst) + 3);
    for (std::size_t n = 0; n < static_cast<std::size_t>(kDVAPageLogLineBurst); ++n)
        EXPECT_EQ(lines[n], "page: " + std::string(kDVAMaxLoggedPageTextLength, 'x') + "…");
    EXPECT_EQ(lines[20], "<Dovade> Log lines of a page dropped (more than 20 at once or 1 a second): 80.");
    EXPECT_EQ(lines[21], "page: a second later");
    EXPECT_EQ(lines[22], "<Dovade> Log lines of a page dropped (more than 20 at once or 1 a second): 2.");
    EXPECT_EQ(limit.droppedCount(), 0u);
}

} // namespace
