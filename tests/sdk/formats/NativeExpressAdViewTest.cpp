// The native express ad view against the reference ad servers and the real
// SDK core page: how it is made and sized, its internal banner's delegate
// calls passed on (and dropped for a delegate that does not answer them),
// the native express mark on a copy of the publisher's request ("ene"), the
// slot's ad-response role, the loader configuration for mediated native
// express ads, and a rendered ad, also written as a screenshot to
// $KESTRANE_TEST_OUTPUT (default: "test-output" in the working directory).
#include "tests/sdk/core/BridgeTestSupport.h"

#include "platform/ui/Image.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Window.h"
#include "sdk/formats/DVANativeExpressAdView.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Drives a native express ad view and checks what its delegate hears, what the ad server is asked
// and what gets painted. The fixture owns a window, a root controller and one recording delegate,
// and loadableView wires a new view to the latter two. A test then loads an ad, raises slot events
// by hand or calls the view's own banner-delegate methods. Delegate calls arrive some time after a
// load or slot event, so tests wait with waitFor before they read the recorded lists. The layout
// and loader configuration tests load nothing.
class RecordingDelegate : public DVANativeExpressAdViewDelegate {
public:
    bool nativeExpressAdViewDidReceiveAd(const std::shared_ptr<DVANativeExpressAdView>& view) override {
        return note("received", view);
    }
    bool nativeExpressAdViewDidFailToReceiveAdWithError(const std::shared_ptr<DVANativeExpressAdView>& view,
                                                        const platform::Error& error) override {
        // An error goes into failures as well as calls, so a test can wait on either list and then
        // read the other.
        failures.push_back(error);
        return note("failed", view);
    }
    bool nativeExpressAdViewWillPresentScreen(const std::shared_ptr<DVANativeExpressAdView>& view) override {
        return note("will present", view);
    }
    bool nativeExpressAdViewWillDismissScreen(const std::shared_ptr<DVANativeExpressAdView>& view) override {
        return note("will dismiss", view);
    }
    bool nativeExpressAdViewDidDismissScreen(const std::shared_ptr<DVANativeExpressAdView>& view) override {
        return note("did dismiss", view);
    }
    bool nativeExpressAdViewWillLeaveApplication(const std::shared_ptr<DVANativeExpressAdView>& view) override {
        return note("will leave", view);
    }
    // Fills calls and views in step, so entry i of both belongs to the same event. Returning true
    // tells the view that the delegate answered the call.
    bool note(const char* what, const std::shared_ptr<DVANativeExpressAdView>& view) {
        calls.emplace_back(what);
        views.push_back(view.get());
        return true;
    }
    std::vector<std::string> calls;
    // Raw pointers, kept only to compare identity. They do not keep a view alive, so they must not
    // be dereferenced.
    std::vector<const DVANativeExpressAdView*> views;
    std::vector<platform::Error> failures;
};

// Answers only the arrival of an ad.
class ReceiveOnlyDelegate : public DVANativeExpressAdViewDelegate {
public:
    // The other delegate methods are left to the base class, which is how the view gets to see an
    // unanswered call.
    bool nativeExpressAdViewDidReceiveAd(const std::shared_ptr<DVANativeExpressAdView>&) override {
        ++received;
        return true;
    }
    int received = 0;
};

// The window, root controller and recorder are member initializers, so they exist before SetUp
// runs and also when the test is skipped.
class NativeExpressAdViewTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        DVADevice::sharedInstance()->cacheStaticParameters();
        window_->makeKeyAndVisible();
        window_->setRootViewController(root_);
    }
    // Runs after a skipped SetUp too. The subview list is read again on each pass because every
    // removal changes it, and the window is emptied before the base fixture shuts down.
    void TearDown() override {
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        BridgeTest::TearDown();
    }
    // Gives the view all it needs to load: a unit ID, a root controller and the recorder. It is
    // not yet in the window, so a test that wants a painted ad must add it.
    std::shared_ptr<DVANativeExpressAdView> loadableView(DVAAdSize size = kDVAAdSizeMediumRectangle) {
        auto view = DVANativeExpressAdView::createWithAdSize(size);
        view->setAdUnitID(std::string("unit/express"));
        view->setRootViewController(root_);
        view->setDelegate(delegate_);
        return view;
    }
    static void screenshot(const std::string& name) { platform::testing::saveKeyWindowPicture(name); }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = std::make_shared<platform::ViewController>();
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(NativeExpressAdViewTest, TheViewWrapsOneBannerThatFillsItAndHoldsItsSettings) {
    auto view = DVANativeExpressAdView::createWithAdSizeOrigin(kDVAAdSizeMediumRectangle, {10, 20});
    auto banner = view->bannerView();
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->superview(), view);
    // The origin comes from the argument and the size from the ad size: a medium rectangle at (10,
    // 20) gives 10, 20, 300, 250.
    EXPECT_EQ(view->frame(), platform::Rect(10, 20, 300, 250));
    // The banner's frame is compared only after a layout pass, which sizes it to the view's
    // bounds.
    view->layoutIfNeeded();
    EXPECT_EQ(banner->frame(), view->bounds());
    EXPECT_TRUE(view->clipsToBounds());
    ASSERT_TRUE(view->videoController());
    EXPECT_EQ(view->videoController(), banner->videoController()) << "the banner's own";
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(view->adSize(), kDVAAdSizeMediumRectangle));
    view->setAdSize(kDVAAdSizeBanner);
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(view->adSize(), kDVAAdSizeBanner));
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(banner->adSize(), kDVAAdSizeBanner));
    view->setAdUnitID(std::string("unit/x"));
    EXPECT_EQ(banner->adUnitID(), "unit/x");
    view->setRootViewController(root_);
    EXPECT_EQ(banner->rootViewController(), root_);
    EXPECT_EQ(view->adUnitID(), "unit/x");
    EXPECT_EQ(view->rootViewController(), root_);
    EXPECT_FALSE(view->isAutoloadEnabled());
    // The view, not the banner, decides about the slot's responses.
    EXPECT_EQ(banner->slot()->adResponseDelegate().get(), static_cast<DVASlotAdResponseDelegate*>(view.get()));
    // The cast picks the base class part of the view, whose address can differ from that of the
    // view itself, so the two pointers compare like with like.
    EXPECT_EQ(banner->delegate().get(), static_cast<DVABannerViewDelegate*>(view.get()));

    // From a stored layout: the decoded frame gives way to the plain banner's zero frame and size.
    auto stored = DVANativeExpressAdView::createFromStoredLayout({0, 0, 320, 100});
    EXPECT_EQ(stored->frame(), platform::Rect());
    EXPECT_EQ(stored->adSize().size.width, 0);
    EXPECT_EQ(stored->adSize().size.height, 0);
    EXPECT_EQ(stored->adSize().flags, static_cast<std::uint32_t>(DVAAdSizeFlagCustom)) << "a custom 0 by 0 size";
    // From a frame: the frame's size is the ad size.
    auto framed = DVANativeExpressAdView::createWithFrame({0, 0, 320, 50});
    // 320 by 50 equals the standard banner size, so a plain frame can yield a standard ad size.
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(framed->adSize(), kDVAAdSizeBanner));
}

TEST_F(NativeExpressAdViewTest, TheBannersScreenEventsArePassedOnWithThisView) {
    auto view = loadableView();
    const auto& slot = view->bannerView()->slot();
    // Calling the slot's event delegate directly raises the screen events without loading or
    // presenting an ad.
    auto events = slot->adEventDelegate();
    ASSERT_TRUE(events);
    events->slotWillPresentScreen(slot);
    events->slotWillDismissScreen(slot);
    events->slotDidDismissScreen(slot);
    events->slotWillLeaveApplication(slot);
    ASSERT_TRUE(waitFor([&] { return delegate_->calls.size() == 4; }));
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"will present", "will dismiss", "did dismiss", "will leave"}));
    for (const auto* seen : delegate_->views) EXPECT_EQ(seen, view.get());

    // A delegate that answers only arrivals: the rest is dropped quietly.
    auto receiveOnly = std::make_shared<ReceiveOnlyDelegate>();
    view->setDelegate(receiveOnly);
    // Calling the view's banner-delegate methods directly exposes their return value: false when
    // the publisher's delegate does not answer or, as at the end, when there is none.
    EXPECT_FALSE(view->adViewWillPresentScreen(view->bannerView()));
    EXPECT_FALSE(view->adViewDidFailToReceiveAdWithError(view->bannerView(), platform::Error("d", 1)));
    EXPECT_TRUE(view->adViewDidReceiveAd(view->bannerView()));
    EXPECT_EQ(receiveOnly->received, 1);
    view->setDelegate({});
    EXPECT_FALSE(view->adViewDidReceiveAd(view->bannerView()));
}

TEST_F(NativeExpressAdViewTest, AFailureReachesTheDelegateWithTheBannersError) {
    auto view = loadableView();
    // Without a root controller the load cannot succeed. It ends in one failure call and no
    // arrival.
    view->setRootViewController(nullptr);
    view->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->failures.empty(); }));
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(delegate_->views[0], view.get());
    EXPECT_EQ(delegate_->failures[0].code, 0);
}

TEST_F(NativeExpressAdViewTest, ARenderedAdArrivesForANativeExpressCopyOfTheRequest) {
    auto view = loadableView();
    view->setFrame({10, 40, 300, 250});
    window_->addSubview(view);
    // Kept in a variable so that the flag can be read after the load has begun. The ene=1 in the
    // fetched query shows that the mark was still sent.
    auto request = DVARequest::request();
    view->loadRequest(request);
    EXPECT_FALSE(request->isNativeExpressEnabled()) << "the publisher's request is not changed";
    ASSERT_TRUE(waitFor([&] { return !delegate_->calls.empty(); }));
    // The message after << is evaluated only when the assertion fails, so failures[0] is never
    // read from an empty list.
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"received"}));
    EXPECT_EQ(delegate_->views[0], view.get());
    auto fetches = server_->hits(adserver::kAdPath);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_NE(fetches[0].query.find("ene=1"), std::string::npos) << fetches[0].query;
    EXPECT_NE(fetches[0].query.find("sz=300x250"), std::string::npos) << fetches[0].query;
    // The image request shows that the creative is running, not that it has been painted, hence
    // the polling of snapshots below.
    ASSERT_TRUE(waitFor([&] { return server_->hitCount(adserver::kCreativeImagePath) >= 1; }));
    // The creative fills the view to its corners.
    ASSERT_TRUE(waitFor([&] {
        auto picture = view->snapshotImage(1.0);
        if (!picture) return false;
        // Four points 4 pixels in from the edges of the 300 by 250 picture at scale 1: 299 - 4 =
        // 295 across and 249 - 4 = 245 down.
        for (const auto& [x, y] : {std::pair{4, 4}, {295, 4}, {4, 245}, {295, 245}}) {
            auto color = picture->pixelColor(x, y);
            // A corner counts as unpainted when it is see-through or nearly white. White needs all
            // three channels above 0.95, so a bright yellow with little blue still passes.
            if (color->alpha() < 0.9 || (color->red() > 0.95 && color->green() > 0.95 && color->blue() > 0.95))
                return false;
        }
        return true;
    }));
    screenshot("NativeExpressAdView-1-rendered");
}

TEST_F(NativeExpressAdViewTest, TheLoaderConfigurationForMediatedAdsReadsImagesAndOrientation) {
    struct Case {
        const char* name;
        platform::Dictionary options;
        bool multiple;
        DVANativeAdImageOrientation orientation;
    };
    // Each row pairs the options with the expected result. Missing or unknown values fall back to
    // a single image and Any. The text "1" counts as true, and the landscape value must be spelled
    // "horizonal", since "landscape" itself gives Any.
    const std::vector<Case> cases = {
        {"none", {}, false, DVANativeAdImageOrientation::Any},
        {"multiple images", {{"multiple_images", true}}, true, DVANativeAdImageOrientation::Any},
        {"multiple images as text", {{"multiple_images", "1"}}, true, DVANativeAdImageOrientation::Any},
        {"not multiple", {{"multiple_images", false}}, false, DVANativeAdImageOrientation::Any},
        {"portrait", {{"native_image_orientation", "portrait"}}, false, DVANativeAdImageOrientation::Portrait},
        {"horizonal", {{"native_image_orientation", "horizonal"}}, false, DVANativeAdImageOrientation::Landscape},
        {"landscape is not a value", {{"native_image_orientation", "landscape"}}, false,
         DVANativeAdImageOrientation::Any},
        {"a number is not a value", {{"native_image_orientation", 1}}, false, DVANativeAdImageOrientation::Any},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = DVANativeExpressAdView::adLoaderConfigurationForNativeExpressTemplateIDsOptions(
            {"1", "2"}, c.options);
        ASSERT_TRUE(configuration);
        EXPECT_EQ(configuration->adTypes(), (std::set<std::string>{"1", "2"}));
        auto options = configuration->options();
        ASSERT_EQ(options.size(), 1u);
        // The option is looked up by its class name. A missing entry or one of another type gives
        // null, which the next assertion catches.
        auto image = std::dynamic_pointer_cast<DVANativeAdImageAdLoaderOptions>(options["DVANativeAdImageAdLoaderOptions"]);
        ASSERT_TRUE(image);
        // Image loading is off in every case, whatever the options say.
        EXPECT_TRUE(image->disableImageLoading());
        EXPECT_EQ(image->shouldRequestMultipleImages(), c.multiple);
        EXPECT_EQ(image->preferredImageOrientation(), c.orientation);
    }
    // Without template IDs there is nothing to load, so no configuration is made.
    EXPECT_FALSE(DVANativeExpressAdView::adLoaderConfigurationForNativeExpressTemplateIDsOptions({}, {}));
}

} // namespace
