// The everyday messages: tracking URLs, touches, which URLs the device can
// open (answered into the page), vibration and the ones that do nothing.
#include "sdk/render/DVADefaultZMSGHandler.h"

#include "AdPageTestSupport.h"
#include "platform/media/SystemSound.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/foundation/DVALogger.h"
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

} // namespace
