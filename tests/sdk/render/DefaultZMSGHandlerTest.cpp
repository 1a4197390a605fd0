// The everyday messages: tracking URLs, touches, which URLs the device can
// open (answered into the page), vibration and the ones that do nothing.
#include "sdk/render/DVADefaultZMSGHandler.h"

#include "AdPageTestSupport.h"
#include "platform/media/SystemSound.h"
#include "sdk/ad/DVASignals.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVAPageLogLimit.h"
#include "sdk/render/DVAViewController.h"

#include <gtest/gtest.h>

using adpagetest::AdPageTest;

namespace {

class DefaultZMSGHandlerTest : public AdPageTest {
protected:
    bool offer(const std::string& name, platform::Dictionary parameters, const std::shared_ptr<DVAAdView>& adView = nullptr) {
        return handler_->handleNotificationAdView(DVANotification::createWithNameParameters(name, std::move(parameters)),
                                                  adView);
    }
    std::shared_ptr<DVADefaultZMSGHandler> handler_ = DVADefaultZMSGHandler::create();
};

TEST_F(DefaultZMSGHandlerTest, TouchesAreRecordedWithMissingValuesAsMinusOne) {
    const struct {
        platform::Dictionary parameters;
        std::int32_t x, y, duration;
    } rows[] = {
        {{{"tx", "10"}, {"ty", "20"}, {"td", "300"}}, 10, 20, 300},
        {{{"tx", "11"}, {"ty", "21"}}, 11, 21, 300},  // no duration: the last one stays
        {{{"tx", "abc"}, {"ty", "5"}, {"td", "7"}}, 0, 5, 7},
        {{{"tx", "99999999999"}, {"ty", "6"}, {"td", "8"}}, -1, 6, 8},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(offer("touch", row.parameters));
        ASSERT_TRUE(waitFor([&] {
            auto buffer = DVATouchPointBufferSnapshot();
            const int last = (buffer.index + kDVATouchPointCapacity - 1) % kDVATouchPointCapacity;
            return buffer.x[last] == row.x && buffer.y[last] == row.y && buffer.lastDuration == row.duration;
        }));
    }
}

TEST_F(DefaultZMSGHandlerTest, TrackingURLsAreFired) {
    EXPECT_TRUE(offer("httpTrack", {{"u", server_->baseURL() + "/sink/track?a=1"}}));
    EXPECT_TRUE(offer("httpTrack", {{"u", ""}}));
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/sink/track") == 1; }));
}

TEST_F(DefaultZMSGHandlerTest, ThePageLearnsWhichURLsCanBeOpened) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    EXPECT_TRUE(offer("canOpenURLs", {{"urls", "tel:1,,kestrane-unknown://x"}}, adView));
    EXPECT_TRUE(offer("canOpenURLs", {}, adView));
    ASSERT_TRUE(waitFor([&] { return evaluate(adView, "String(window.received.length)") == "2"; }));
    EXPECT_EQ(evaluate(adView, "window.received[0].name"), "openableURLs");
    // One boolean per piece, the empty one included.
    EXPECT_EQ(evaluate(adView, "Object.keys(window.received[0].parameters).sort().join(' ')"), " kestrane-unknown://x tel:1");
    EXPECT_EQ(evaluate(adView, "typeof window.received[0].parameters['tel:1']"), "boolean");
    EXPECT_EQ(evaluate(adView, "JSON.stringify(window.received[0].parameters['kestrane-unknown://x'])"), "false");
    EXPECT_EQ(evaluate(adView, "JSON.stringify(window.received[1].parameters)"), "{}");
}

// "log" writes the page's text to the public log, "vibrate" plays the
// vibration, "close" gives a full-screen ad's screen back (a banner has none);
// a message of another name is not taken.
TEST_F(DefaultZMSGHandlerTest, LogVibrateAndCloseDoWhatTheySay) {
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(offer("log", {{"string", "from the page"}}));
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("from the page"), std::string::npos);

    platform::SystemSound::clearPlays();
    EXPECT_TRUE(offer("vibrate", {}));
    const auto plays = platform::SystemSound::plays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].soundID, kDVAVibrateSystemSoundID);
    EXPECT_EQ(plays[0].soundID, platform::kSystemSoundIDVibrate);

    auto adView = DVAAdView::create({0, 0, 320, 50});
    EXPECT_TRUE(offer("close", {}, adView));  // no controller: nothing to close
    auto screen = DVAViewController::create();
    adView->setViewController(screen);
    bool shown = false;
    screen->presentFromViewControllerCompletion(root_, [&] { shown = true; });
    ASSERT_TRUE(waitFor([&] { return shown; }));
    ASSERT_TRUE(screen->isRetainingItself());
    ASSERT_EQ(root_->presentedViewController(), screen);
    bool dismissed = false;
    screen->setDismissalCompletion([&] { dismissed = true; });
    EXPECT_TRUE(offer("close", {}, adView));
    EXPECT_FALSE(screen->isRetainingItself()) << "the screen is being given back";
    // The screen leaves: its presenter no longer shows it and its dismissal ends.
    EXPECT_TRUE(waitFor([&] { return dismissed; }));
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(screen->presentingViewController(), nullptr);

    EXPECT_FALSE(offer("unknown", {}));
}

// A page's "log" messages reach the app's log through its ad view's limit:
// each cut short, a burst and then one a second, and the count of the
// dropped ones said once the page goes.
TEST_F(DefaultZMSGHandlerTest, APagesLogLinesAreCutAndLimitedInRate) {
    platform::testing::ManualClockScope clock;
    auto adView = DVAAdView::create({0, 0, 320, 50});
    const std::string text(4096, 'x');
    ::testing::internal::CaptureStderr();
    // 80 messages a second for five seconds.
    for (int second = 0; second < 5; ++second) {
        for (int n = 0; n < 80; ++n) {
            EXPECT_TRUE(offer("log", {{"string", text}}, adView));
            clock.advance(platform::Seconds(1.0 / 80));
        }
    }
    adView->loadHTMLStringBaseURL(std::string(), nullptr);
    DVALogger::sharedInstance()->waitForLogging();
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string line = std::string(kDVAMaxLoggedPageTextLength, 'x') + "…\n";
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++lines;
    // 20 at once and one a second; each line past the burst after the count of those dropped before it.
    EXPECT_EQ(lines, 24u) << log.substr(0, 1000);
    EXPECT_NE(log.find("<Dovade> Log lines of a page dropped (more than 20 at once or 1 a second): "), std::string::npos);
    const std::size_t last = log.rfind("<Dovade> Log lines of a page dropped");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(log.find('\n', last) + 1, log.size()) << "the page's end says the last count";
    EXPECT_LT(log.size(), 24 * line.size() + 5 * 100) << log.size();
}

} // namespace
