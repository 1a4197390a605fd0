// The overlay view between a native ad's main page and its overlay page, on
// real pages: loading the overlay (base URL, the "htmlLoaded" answer with
// the page's "id"), showing and hiding it, messages both ways with the "id"
// added to the overlay's messages, a failed load forgetting the "id", a
// new main ad view dropping the overlay, and an overlay page that went with
// its web process.
#include "AdPageTestSupport.h"

#include "sdk/render/DVAOverlayView.h"

#include <gtest/gtest.h>

namespace {

using adpagetest::AdPageTest;

// Counts the ends of its ad view's web process.
class EndCountingDelegate : public DVAAdViewDelegate {
public:
    static std::shared_ptr<EndCountingDelegate> create() {
        auto delegate = std::make_shared<EndCountingDelegate>();
        delegate->addBaseZMSGHandlers();
        return delegate;
    }
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>&, const platform::Error&) override {
        ++ends;
        return true;
    }
    int ends = 0;
};

class OverlayViewTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        main = DVAAdView::create({0, 0, 320, 250});
        mainDelegate = EndCountingDelegate::create();
        main->setDelegate(mainDelegate);
        root_->view()->addSubview(main);
        ASSERT_TRUE(loadHTML(main, adpagetest::page("<p>main</p>"), baseURL()));
        overlay = DVAOverlayView::create();
        overlay->setFrame({0, 0, 320, 250});
        root_->view()->addSubview(overlay);
        overlay->setAdView(main);
    }

    // The page commands a page received under a name, as JSON.
    static std::string received(const std::shared_ptr<DVAAdView>& adView, const std::string& name) {
        return evaluate(adView, "JSON.stringify(window.received.filter(function(r) { return r.name === '" + name +
                                    "'; }).map(function(r) { return r.parameters; }))");
    }
    static bool receivedSome(const std::shared_ptr<DVAAdView>& adView, const std::string& name, std::size_t count) {
        return waitFor([&] {
            const std::string text = received(adView, name);
            std::size_t n = 0;
            for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) ++n;
            return n >= count;
        });
    }
    // The main page asks for an overlay page; waits for the "htmlLoaded" answer number `answer`.
    void loadOverlay(const std::string& extra, std::size_t answer) {
        const std::string overlayPage = adpagetest::page("<p>overlay</p>");
        evaluate(main, "send('loadHtml', {overlayHtml: " + jsString(overlayPage) + ", baseUrl: " + jsString(baseURL()) +
                           extra + "})");
        ASSERT_TRUE(receivedSome(main, "sendMessageToNativeJs", answer)) << received(main, "sendMessageToNativeJs");
        ASSERT_TRUE(overlay->overlayView());
        ASSERT_TRUE(waitFor([&] { return evaluate(overlay->overlayView(), "typeof window.send") == "function"; }));
    }
    static std::string jsString(const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "'";
    }

    std::shared_ptr<DVAAdView> main;
    std::shared_ptr<EndCountingDelegate> mainDelegate;
    std::shared_ptr<DVAOverlayView> overlay;
};

TEST_F(OverlayViewTest, MessagesBothWaysCarryTheOverlaysId) {
    EXPECT_TRUE(overlay->isHidden());
    loadOverlay(", id: '7'", 1);
    EXPECT_EQ(received(main, "sendMessageToNativeJs"), R"([{"messageType":"htmlLoaded","id":"7"}])");
    EXPECT_EQ(overlay->overlayIdentifier(), "7");
    EXPECT_EQ(overlay->overlayView()->superview(), overlay);
    EXPECT_EQ(overlay->overlayView()->URL()->absoluteString(), baseURL());

    evaluate(main, "send('showOverlay')");
    ASSERT_TRUE(waitFor([&] { return !overlay->isHidden(); }));

    // Overlay to main: the id is added unless the message has its own.
    evaluate(overlay->overlayView(), "send('sendMessageToSdk', {text: 'hi'})");
    ASSERT_TRUE(receivedSome(main, "sendMessageToNativeJs", 2));
    evaluate(overlay->overlayView(), "send('sendMessageToSdk', {text: 'own', id: '9'})");
    ASSERT_TRUE(receivedSome(main, "sendMessageToNativeJs", 3));
    EXPECT_EQ(received(main, "sendMessageToNativeJs"),
              R"([{"messageType":"htmlLoaded","id":"7"},{"text":"hi","id":"7"},{"text":"own","id":"9"}])");

    // Main to overlay, unchanged.
    evaluate(main, "send('sendMessageToNativeJs', {count: '3'})");
    ASSERT_TRUE(receivedSome(overlay->overlayView(), "sendMessageToSdk", 1));
    EXPECT_EQ(received(overlay->overlayView(), "sendMessageToSdk"), R"([{"count":"3"}])");

    // The overlay page hides itself.
    evaluate(overlay->overlayView(), "send('hideOverlay')");
    ASSERT_TRUE(waitFor([&] { return overlay->isHidden(); }));
}

TEST_F(OverlayViewTest, LoadsWithoutHtmlOrWithoutBaseURL) {
    // No HTML: nothing happens.
    overlay->loadOverlayWithUserInfo(platform::Dictionary{{"baseUrl", baseURL()}});
    EXPECT_FALSE(overlay->overlayView());
    EXPECT_FALSE(overlay->loadOverlayUserInfo());
    // No base URL: "about:blank"; no id: the answer has none either.
    overlay->loadOverlayWithUserInfo(platform::Dictionary{{"overlayHtml", adpagetest::page("<p>o</p>")}});
    ASSERT_TRUE(overlay->overlayView());
    ASSERT_TRUE(receivedSome(main, "sendMessageToNativeJs", 1));
    EXPECT_EQ(received(main, "sendMessageToNativeJs"), R"([{"messageType":"htmlLoaded"}])");
    EXPECT_FALSE(overlay->overlayIdentifier());
}

TEST_F(OverlayViewTest, AFailedLoadForgetsTheIdAndANewMainAdViewDropsTheOverlay) {
    loadOverlay(", id: '7'", 1);
    overlay->adViewDidFailLoadWithError(overlay->overlayView(), platform::Error{"test", 1, {}});
    EXPECT_FALSE(overlay->overlayIdentifier());
    evaluate(overlay->overlayView(), "send('sendMessageToSdk', {text: 'after'})");
    ASSERT_TRUE(receivedSome(main, "sendMessageToNativeJs", 2));
    EXPECT_EQ(received(main, "sendMessageToNativeJs"), R"([{"messageType":"htmlLoaded","id":"7"},{"text":"after"}])");

    // The same main ad view again changes nothing; another one hides the view and drops the overlay page.
    overlay->setHidden(false);
    overlay->setAdView(main);
    EXPECT_TRUE(overlay->overlayView());
    EXPECT_FALSE(overlay->isHidden());
    auto other = DVAAdView::create({0, 0, 320, 250});
    overlay->setAdView(other);
    EXPECT_FALSE(overlay->overlayView());
    EXPECT_TRUE(overlay->isHidden());
    // The old main page no longer drives it.
    evaluate(main, "send('showOverlay')");
    evaluate(main, "send('log', {m: 'x'})");
    platform::testing::spinMain(0.3);
    EXPECT_TRUE(overlay->isHidden());
}

TEST_F(OverlayViewTest, AMessageBeforeAnyLoadMakesAnEmptyOverlay) {
    evaluate(main, "send('sendMessageToNativeJs', {early: '1'})");
    ASSERT_TRUE(waitFor([&] { return overlay->overlayView() != nullptr; }));
    EXPECT_FALSE(overlay->overlayIdentifier());
}

// The overlay page on show goes with its web process: an empty page would
// cover the native ad (and take its taps), so the overlay view hides, and the
// id of the page that went is forgotten. The main page's next "loadHtml"
// brings an overlay back.
TEST_F(OverlayViewTest, AnOverlayPageThatWentWithItsWebProcessIsHiddenUntilTheNextLoad) {
    loadOverlay(", id: '7'", 1);
    evaluate(main, "send('showOverlay')");
    ASSERT_TRUE(waitFor([&] { return !overlay->isHidden(); }));

    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(waitFor([&] { return mainDelegate->ends == 1 && overlay->isHidden(); }))
        << "main page's ends " << mainDelegate->ends << ", overlay hidden " << overlay->isHidden();
    EXPECT_FALSE(overlay->overlayIdentifier());
    ASSERT_TRUE(overlay->overlayView());

    ASSERT_TRUE(loadHTML(main, adpagetest::page("<p>main again</p>"), baseURL()));
    loadOverlay(", id: '8'", 1);
    EXPECT_EQ(overlay->overlayIdentifier(), "8");
    evaluate(main, "send('showOverlay')");
    EXPECT_TRUE(waitFor([&] { return !overlay->isHidden(); }));
}

} // namespace
