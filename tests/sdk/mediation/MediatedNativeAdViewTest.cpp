// Another network's native ad shown in the publisher's native ad views: the
// network hears each render and untrack once per view, the impression once
// (with the tracking handler), and taps as clicks on the tapped asset, unless
// the adapter handles them itself. Web views and a window: under xvfb-run.
#include "tests/sdk/mediation/MediatedNativeAdSupport.h"
#include "tests/sdk/native/NativeTestSupport.h"

#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "sdk/native/DVANativeAppInstallAdView.h"

using namespace mediationtest;

namespace {

class MediatedNativeAdViewTest : public nativetest::NativeTest {
protected:
    void SetUp() override {
        NativeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto application = platform::Application::sharedApplication();
        if (!application->hasLaunched()) application->launch();
        window_->makeKeyAndVisible();
    }
    void settle() {
        bool turned = false;
        platform::DispatchQueue::main()->async([&] { turned = true; });
        ASSERT_TRUE(waitFor([&] { return turned; }));
        window_->layoutIfNeeded();
    }
    // A publisher's app install ad view with a headline, in the window.
    std::shared_ptr<DVANativeAppInstallAdView> adView(const std::string& name, double top) {
        auto view = DVANativeAppInstallAdView::create(platform::Rect(0, top, 300, 200));
        viewNames()[view.get()] = name;
        auto headline = std::make_shared<platform::Label>(platform::Rect(10, 10, 200, 40));
        headline->setText("Headline");
        view->addSubview(headline);
        view->setHeadlineView(headline);
        window_->addSubview(view);
        headlines_[name] = headline;
        return view;
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create(platform::Rect(0, 0, 320, 480));
    std::map<std::string, std::shared_ptr<platform::Label>> headlines_;
};

TEST_F(MediatedNativeAdViewTest, TheNetworkHearsRendersImpressionAndTapsOncePerView) {
    struct Case {
        bool adapterHandles;
        std::vector<std::string> expected;
        int clickRuns, impressionRuns;
    };
    const Case cases[] = {
        // A visible view records the impression before it reports the render.
        {false,
         {"impression", "render first", "click 2001", "untrack first", "render second", "untrack second"}, 1, 1},
        {true, {"render first", "untrack first", "render second", "untrack second"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.adapterHandles);
        auto network = std::make_shared<NetworkAppInstallAd>();
        auto mediated = wrap(network, c.adapterHandles, c.adapterHandles);
        int clicks = 0, impressions = 0;
        mediated->addClickHandler([&] { ++clicks; });
        mediated->addImpressionHandler([&] { ++impressions; });
        auto ad = DVANativeAppInstallAd::createWithMediatedNativeAdOptions(mediated, {});
        ASSERT_TRUE(ad);

        auto first = adView("first", 0);
        first->setNativeAppInstallAd(ad);
        first->setNativeAppInstallAd(ad);
        settle();
        EXPECT_TRUE(ad->hasRecordedImpression());
        window_->tap(headlines_["first"]->convertPointToView({20, 20}, nullptr));
        settle();
        // The ad moves to another view, which then shows nothing.
        auto second = adView("second", 220);
        second->setNativeAppInstallAd(ad);
        settle();
        second->setNativeAppInstallAd(nullptr);
        settle();
        EXPECT_EQ(network->delegate->calls, c.expected);
        EXPECT_EQ(clicks, c.clickRuns);
        EXPECT_EQ(impressions, c.impressionRuns);
        first->removeFromSuperview();
        second->removeFromSuperview();
    }
}

} // namespace
