// The browser-view interstitial adapter: "loading" checks the network's
// "tab_url"; presenting opens it in the platform's in-app browser over the
// given controller; the page's first load clears the render-in-browser
// setting; closing the browser dismisses the interstitial. A browser that
// cannot come up is never left with the slots paused.
#include "tests/sdk/mediation/AdapterTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/services/SafariViewController.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/adapters/DVAMAdapterSafariViewControllerInterstitial.h"
#include "sdk/foundation/DVASafariViewControllerSupport.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVALoadable.h"

using namespace mediationtest;

namespace {

using Adapter = DVAMAdapterSafariViewControllerInterstitial;

// `data` is raw JSON and is spliced in unquoted, so it must be a complete value. For {"tab_url":
// ""} the entry gains the member "data": {"tab_url": ""}.
std::string browserNetwork(const std::string& id, const std::string& data) {
    return network(id, kDVAMAdapterSafariViewControllerInterstitialClassName, R"("data": )" + data);
}

// Runs the adapter alone against a recording connector. Browser availability and the scheme list
// are shared beyond one test, so they are put back after each.
class BrowserInterstitialTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The network entry refers to its adapter by class name, so the classes must be registered
        // before a connector is made.
        DVACategories::registerClasses();
        platform::SafariViewController::setAvailable(true);
        // The controller has to be on screen, since presenting from one that is not ends the
        // interstitial at once.
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
    }
    // Also called by hand between the rows of a table below, so it must stay fit to run more than
    // once per test.
    void TearDown() override {
        platform::SafariViewController::setAvailable(true);
        platform::UserDefaults::standard()->removeObjectForKey(kDVASafariViewControllerSupportedSchemesKey);
    }
    // Returns a connector whose adapter exists but has not been asked to load. The cast checks
    // that the class name led to the adapter under test and not to another one.
    std::shared_ptr<RecordingAdapterConnector> connectorFor(const std::string& data) {
        auto connector = RecordingAdapterConnector::create(browserNetwork("a", data));
        connector->setUpAdapter();
        EXPECT_TRUE(std::dynamic_pointer_cast<Adapter>(connector->adapter()));
        return connector;
    }
    std::shared_ptr<Adapter> adapterOf(const std::shared_ptr<RecordingAdapterConnector>& connector) {
        return std::dynamic_pointer_cast<Adapter>(connector->adapter());
    }
    // Null when nothing is presented, and also when the presented controller is not the in-app
    // browser.
    std::shared_ptr<platform::SafariViewController> presentedBrowser() const {
        return std::dynamic_pointer_cast<platform::SafariViewController>(root_->presentedViewController());
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = platform::ViewController::create();
};

TEST_F(BrowserInterstitialTest, FixedAnswersAndNoBannersOrNativeAds) {
    auto connector = connectorFor(R"({"tab_url": "https://example.test/page"})");
    auto adapter = adapterOf(connector);
    EXPECT_EQ(adapter->adapterVersion(), DVARequest::sdkVersion());
    EXPECT_FALSE(adapter->networkExtrasClass());
    // Compared with a filled optional, so an adapter that gives no answer would fail here, while
    // one that answers "no" passes.
    EXPECT_EQ(adapter->handlesUserClicks(), std::optional<bool>(false));
    EXPECT_TRUE(adapter->isBannerAnimationOK(1));
    adapter->getBannerWithSize(kDVAAdSizeBanner);
    // Refused, not left unanswered: the network fails at once.
    EXPECT_TRUE(adapter->getNativeAdWithAdTypesOptions({kDVAAdLoaderTypeAppInstall}, {}));
    // No run loop turns between the calls and this check, so both refusals must be reported before
    // the calls return. It stops the test if one is absent, which keeps the indexing below in
    // range.
    ASSERT_EQ(connector->errors.size(), 2u);
    // In the order of the two calls above: the banner first, then the native ad.
    const char* messages[] = {"Banner load request is not supported.", "Native load request is not supported."};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(connector->errors[i].domain, "com.dovade.ads");
        EXPECT_EQ(connector->errors[i].code, 0);
        EXPECT_EQ(connector->errors[i].localizedDescription(), messages[i]);
    }
    // The failure report without a message has no user info.
    adapter->reportLoadFailureWithCode(7, std::nullopt);
    // The two refusals hold places 0 and 1, so this report is the third.
    EXPECT_EQ(connector->errors.at(2).code, 7);
    EXPECT_TRUE(connector->errors.at(2).userInfo.empty());
}

// With no scheme list, http and https addresses load, whatever the letter case of the scheme. A
// list replaces that default and does not extend it: with only "kestrane" listed, an https page is
// refused. A tab_url that is a number gets the same message as one that is absent.
TEST_F(BrowserInterstitialTest, LoadingChecksTheTabURL) {
    struct Case {
        const char* data;
        std::optional<platform::Array> schemes;  // the server's scheme list, if any
        bool loads;
        const char* message;
    };
    const char* absent = "tab_url is absent or empty";
    const char* unshowable = "tab_url cannot be shown in the browser view";
    const Case cases[] = {
        {R"({"tab_url": "https://example.test/page"})", std::nullopt, true, nullptr},
        {R"({"tab_url": "HTTP://example.test/page"})", std::nullopt, true, nullptr},
        {R"({})", std::nullopt, false, absent},
        {R"({"tab_url": ""})", std::nullopt, false, absent},
        {R"({"tab_url": 12})", std::nullopt, false, absent},
        {R"({"tab_url": "ftp://example.test/file"})", std::nullopt, false, unshowable},
        {R"j({"tab_url": "javascript:alert(1)"})j", std::nullopt, false, unshowable},
        {R"({"tab_url": "no scheme at all"})", std::nullopt, false, unshowable},
        {R"({"tab_url": "kestrane://page"})", platform::Array{"kestrane"}, true, nullptr},
        {R"({"tab_url": "https://example.test/page"})", platform::Array{"kestrane"}, false, unshowable},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.data);
        // Each row either sets or removes the list, so no row inherits the schemes of the row
        // before it.
        auto defaults = platform::UserDefaults::standard();
        if (test.schemes) defaults->setObjectForKey(*test.schemes, kDVASafariViewControllerSupportedSchemesKey);
        else defaults->removeObjectForKey(kDVASafariViewControllerSupportedSchemesKey);
        auto connector = connectorFor(test.data);
        connector->adapter()->getInterstitial();
        if (test.loads) {
            // Comparing the whole list also proves that no failure was reported beside the
            // success.
            EXPECT_EQ(connector->calls, std::vector<std::string>{"interstitial"});
            EXPECT_TRUE(adapterOf(connector)->tabURL());
        } else {
            // Guards the index below. Being an ASSERT, it ends the whole test, so later rows do
            // not run after a miss here.
            ASSERT_EQ(connector->errors.size(), 1u);
            EXPECT_EQ(connector->errors[0].domain, "com.dovade.ads");
            EXPECT_EQ(connector->errors[0].code, 3);
            EXPECT_EQ(connector->errors[0].localizedDescription(), test.message);
        }
    }
}

// The address is one that loads elsewhere, so the absent browser class is the only reason left to
// refuse. This refusal has code 0, while a bad tab_url has code 3.
TEST_F(BrowserInterstitialTest, WithoutTheBrowserClassNothingLoads) {
    platform::SafariViewController::setAvailable(false);
    auto connector = connectorFor(R"({"tab_url": "https://example.test/page"})");
    connector->adapter()->getInterstitial();
    ASSERT_EQ(connector->errors.size(), 1u);
    EXPECT_EQ(connector->errors[0].code, 0);
    EXPECT_EQ(connector->errors[0].localizedDescription(), "SFSafariViewController requires iOS 9 or above.");
}

TEST_F(BrowserInterstitialTest, PresentsTheBrowserClearsRenderInBrowserAndDismissesOnDone) {
    auto defaults = platform::UserDefaults::standard();
    // Set beforehand, so that finding no value later shows that the page load removed it.
    defaults->setBoolForKey(true, kDVARenderInBrowserKey);
    auto connector = connectorFor(R"({"tab_url": "https://example.test/page?x=1"})");
    auto adapter = adapterOf(connector);
    adapter->getInterstitial();
    adapter->presentInterstitialFromRootViewController(root_);
    // Will-present is expected as soon as the call returns, before the page has had time to load.
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"interstitial", "will present"}));
    auto browser = presentedBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser, adapter->safariViewController());
    EXPECT_EQ(browser->URL()->absoluteString(), "https://example.test/page?x=1");
    // The load finishes on the main run loop, so the test has to keep that loop turning until
    // then.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return browser->initialLoadCompleted(); }, 60));
    // The key must be gone altogether; a stored false would not be null.
    EXPECT_TRUE(defaults->objectForKey(kDVARenderInBrowserKey).isNull());

    browser->tapDone();
    EXPECT_EQ(connector->calls, (std::vector<std::string>{"interstitial", "will present", "will dismiss", "did dismiss"}));

    // Told to stop, the adapter hears nothing more from its browser.
    adapter->stopBeingDelegate();
    EXPECT_FALSE(browser->delegate());
}

// Whenever the browser cannot come up, will-present is followed at once by
// will-dismiss and did-dismiss, and nothing is shown.
TEST_F(BrowserInterstitialTest, PresentationThatCannotHappenEndsAtOnce) {
    // `prepare` runs after a successful load and returns the controller to present from, possibly
    // null.
    struct Case {
        const char* name;
        std::function<platform::ViewControllerPtr(const platform::ViewControllerPtr& root)> prepare;
    };
    // The first two rows spoil the controller. The last two keep the good one and change what the
    // browser can show after loading has already approved the page.
    const Case cases[] = {
        {"no controller", [](const platform::ViewControllerPtr&) { return platform::ViewControllerPtr(); }},
        {"controller not on screen", [](const platform::ViewControllerPtr&) { return platform::ViewController::create(); }},
        {"browser class gone",
         [](const platform::ViewControllerPtr& root) {
             platform::SafariViewController::setAvailable(false);
             return root;
         }},
        {"scheme no longer shown",
         [](const platform::ViewControllerPtr& root) {
             // The page is https, so a list holding only "kestrane" rules it out.
             platform::UserDefaults::standard()->setObjectForKey(platform::Array{"kestrane"},
                                                                 kDVASafariViewControllerSupportedSchemesKey);
             return root;
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        auto connector = connectorFor(R"({"tab_url": "https://example.test/page"})");
        auto adapter = adapterOf(connector);
        adapter->getInterstitial();
        // Changing things here, between loading and presenting, shows that presenting makes its
        // own checks and does not rely on the result of the load.
        auto from = test.prepare(root_);
        adapter->presentInterstitialFromRootViewController(from);
        // These are the same four calls as for a browser that was shown and closed, so a receiver
        // that pauses on will-present also gets the calls to resume.
        EXPECT_EQ(connector->calls,
                  (std::vector<std::string>{"interstitial", "will present", "will dismiss", "did dismiss"}));
        EXPECT_FALSE(root_->presentedViewController());
        // Restores the browser and the default schemes before the next row. The framework runs it
        // once more at the end of the test, which changes nothing further.
        TearDown();
    }
}

// Through an interstitial slot's waterfall: a network whose page cannot be
// shown is skipped, the next one loads, presents and dismisses.
class BrowserInterstitialWaterfallTest : public MediationSlotTest {
protected:
    BrowserInterstitialWaterfallTest() : MediationSlotTest("unit/browser-interstitial") {}
    void SetUp() override {
        // This override replaces the base set-up, so the base version has to be called explicitly.
        MediationSlotTest::SetUp();
        DVACategories::registerClasses();
        platform::SafariViewController::setAvailable(true);
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
    }
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = platform::ViewController::create();
};

TEST_F(BrowserInterstitialWaterfallTest, LoadsPresentsAndDismisses) {
    // The slot and its owner are both switched to interstitials before the response is processed.
    slot_->setAdType(DVAAdType::interstitialAdType());
    owner_->interstitial = true;
    auto ad = DVAAd::create();
    ad->setResponseType(DVAAdResponseType::Mediation);
    // With no scheme list set, mailto cannot be shown, so network "a" fails its load check and the
    // waterfall moves on to "b".
    ad->setAdHTML(response({browserNetwork("a", R"({"tab_url": "mailto:someone@example.test"})"),
                            browserNetwork("b", R"({"tab_url": "https://example.test/offer"})")}));
    slot_->processMediationAdResponse(ad);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return owner_->count("finished") == 1; }, 60));
    auto connector = slot_->mediationManager()->receivedConnector();
    // The connector that delivered the ad must be the one for "b"; its adapter is used to present
    // below.
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->networkConfig()->networkID(), "b");

    connector->adapter()->presentInterstitialFromRootViewController(root_);
    auto browser = std::dynamic_pointer_cast<platform::SafariViewController>(root_->presentedViewController());
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->URL()->absoluteString(), "https://example.test/offer");
    // The impression ping goes out on its own, so the test waits for it before closing the
    // browser.
    ASSERT_TRUE(waitForHits("/imp", 1));
    browser->tapDone();
    // The list has no entry for the refusal by "a": the owner hears of the one finished load and
    // then of the presentation.
    EXPECT_EQ(owner_->events, (std::vector<std::string>{"finished", "will present", "will dismiss", "did dismiss"}));
}

} // namespace
