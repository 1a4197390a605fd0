// The ad manager formats against the reference ad servers: the banner's
// multi-size request and the size the server chose, correlator pre-emption of
// a request in flight, a resize that asks for no ad, app events from the ad
// page, and custom rendering (banner and interstitial) with its impression
// and click rules and its failure without a delegate.
#include "tests/sdk/formats/InterstitialTestSupport.h"

#include "sdk/ad/DVAAd.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/formats/ZAZInterstitial.h"
#include "sdk/values/DVACorrelator.h"
#include "sdk/values/DVARequestError.h"

namespace {

using interstitialtest::contains;

// One object plays five delegate roles and only records what it hears, so a test waits on a list's
// size and then reads the entries. customAds holds strong pointers: a custom-rendered ad stays
// usable here after a later load has replaced it, which the replacement test depends on. Load
// failures in the list are the banner's alone, since interstitials report theirs to the fixture's
// delegate_.
class AdManagerPublisher : public DVABannerViewDelegate,
                           public DVAAdSizeDelegate,
                           public DVAAppEventDelegate,
                           public ZAZCustomRenderedBannerViewDelegate,
                           public ZAZCustomRenderedInterstitialDelegate {
public:
    bool adViewDidReceiveAd(const std::shared_ptr<DVABannerView>&) override {
        ++received;
        return true;
    }
    bool adViewDidFailToReceiveAdWithError(const std::shared_ptr<DVABannerView>&, const platform::Error& error) override {
        failures.push_back(error);
        return true;
    }
    bool adViewWillChangeAdSizeTo(const std::shared_ptr<DVABannerView>&, DVAAdSize size) override {
        sizeChanges.push_back(size);
        return true;
    }
    bool adViewDidReceiveAppEventWithInfo(const std::shared_ptr<DVABannerView>& banner, const std::string& name,
                                          const std::optional<std::string>& info) override {
        // Format, class, name and info go into one string, so a single comparison checks both who
        // sent the event and what it carried. A missing info is written "(none)" and so differs
        // from an empty one: an event "bare" without info from an interstitial ends in
        // "bare=(none)".
        appEvents.push_back("banner " + banner->className() + " " + name + "=" + info.value_or("(none)"));
        return true;
    }
    bool interstitialDidReceiveAppEventWithInfo(const std::shared_ptr<DVAInterstitial>& interstitial,
                                                const std::string& name, const std::optional<std::string>& info) override {
        appEvents.push_back("interstitial " + interstitial->className() + " " + name + "=" + info.value_or("(none)"));
        return true;
    }
    bool bannerViewDidReceiveCustomRenderedAd(const std::shared_ptr<ZAZBannerView>&,
                                              const std::shared_ptr<ZAZCustomRenderedAd>& ad) override {
        customAds.push_back(ad);
        return true;
    }
    bool interstitialDidReceiveCustomRenderedAd(const std::shared_ptr<ZAZInterstitial>&,
                                                const std::shared_ptr<ZAZCustomRenderedAd>& ad) override {
        customAds.push_back(ad);
        return true;
    }

    int received = 0;
    std::vector<platform::Error> failures;
    std::vector<DVAAdSize> sizeChanges;
    std::vector<std::string> appEvents;
    std::vector<std::shared_ptr<ZAZCustomRenderedAd>> customAds;
};

class AdManagerTest : public interstitialtest::InterstitialTest {
protected:
    // The base set-up may skip or fail fatally, and a return from it does not stop this method,
    // hence the check before the server is used. The state observer is one static hook that hears
    // of every slot, so the counts are kept per slot; it counts a request at the moment its ad URL
    // has been asked for, whether or not an answer follows.
    void SetUp() override {
        InterstitialTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        server_->setScenario(bridgetest::json("{}"));
        DVASlot::setStateObserverForTesting([this](const DVASlot& slot, DVASlotState state) {
            if (state == DVASlotState::AdURLRequested) ++requestsStarted_[&slot];
        });
    }
    // The observer captures this fixture, so it is cleared first: a state change during the rest
    // of the tear-down must not reach a counter that is going away. The subviews are taken from
    // the back until none is left, since each removal changes the list being walked.
    void TearDown() override {
        DVASlot::setStateObserverForTesting({});
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        InterstitialTest::TearDown();
    }

    // Makes a banner that is on screen and ready to load but has asked for nothing yet. Three of
    // the publisher's roles are set here and the custom-rendering one is left out on purpose:
    // tests that want it add it, and the test of the missing delegate relies on its absence.
    // Callers write this->banner() because their own variable has the same name and would hide the
    // method in its own initializer.
    std::shared_ptr<ZAZBannerView> banner(DVAAdSize size = kDVAAdSizeBanner) {
        auto banner = ZAZBannerView::createWithAdSize(size);
        banner->setAdUnitID(std::string("unit/ad-manager"));
        banner->setRootViewController(root_);
        banner->setDelegate(publisher_);
        banner->setAdSizeDelegate(publisher_);
        banner->setAppEventDelegate(publisher_);
        window_->addSubview(banner);
        return banner;
    }
    // A slot that has started nothing is not in the map yet; the look-up adds it with a count of
    // 0.
    int requestsStarted(const std::shared_ptr<DVASlot>& slot) { return requestsStarted_[slot.get()]; }
    // The parameters the SDK core page was given for its ad requests, as JSON.
    static std::string adRequests() {
        return pageState(DVASDKCoreController::sharedInstance()->activeSDKCoreWebView(), "adRequests");
    }

    std::shared_ptr<AdManagerPublisher> publisher_ = std::make_shared<AdManagerPublisher>();
    std::map<const DVASlot*, int> requestsStarted_;
};

TEST_F(AdManagerTest, AMultiSizeBannerSendsItsSizesAndTakesTheSizeTheServerChose) {
    server_->setScenario(bridgetest::json(R"({"ad": {"size": "300x250"}})"));
    auto banner = this->banner();
    // The sizes are given as pointers and read up to the first null one, so the closing nullptr is
    // needed and is not counted: three entries make a list of two.
    banner->setValidAdSizesWithSizes({&kDVAAdSizeBanner, &kDVAAdSizeMediumRectangle, nullptr});
    ASSERT_TRUE(banner->validAdSizes());
    ASSERT_EQ(banner->validAdSizes()->size(), 2u);
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(DVAAdSizeFromValue((*banner->validAdSizes())[0]), kDVAAdSizeBanner));
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(DVAAdSizeFromValue((*banner->validAdSizes())[1]), kDVAAdSizeMediumRectangle));
    EXPECT_EQ(banner->slot()->requestedAdType(), DVARequestedAdType::Banner) << "an ad manager banner is a banner to the slot";

    banner->loadRequest(nullptr);
    // The wait ends on an ad or on a failure, so a failed load is reported at once with its
    // description and does not run into the time limit.
    ASSERT_TRUE(waitFor([&] { return publisher_->received + static_cast<int>(publisher_->failures.size()) > 0; }));
    // The text after << is evaluated only when the check fails, so failures[0] is read only if
    // there is one. The same form is used in the tests below.
    ASSERT_TRUE(publisher_->failures.empty()) << publisher_->failures[0].localizedDescription();
    const std::string requests = adRequests();
    // The page receives the sizes twice, joined with a bar and as an array, in the order they were
    // set. In the ad URL the bar is escaped as %7C.
    EXPECT_TRUE(contains(requests, R"("sz":"320x50|300x250")")) << requests;
    EXPECT_TRUE(contains(requests, R"("sz_array":["320x50","300x250"])")) << requests;
    auto fetches = server_->hits(adserver::kAdPath);
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_TRUE(contains(fetches[0].query, "sz=320x50%7C300x250")) << fetches[0].query;
    // The server chose the medium rectangle: the publisher hears of it and the banner takes it, with no new request.
    ASSERT_EQ(publisher_->sizeChanges.size(), 1u);
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(publisher_->sizeChanges[0], kDVAAdSizeMediumRectangle));
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(banner->adSize(), kDVAAdSizeMediumRectangle));
    EXPECT_EQ(banner->frame().size, platform::Size(300, 250));
    // Still one request: the server's size is taken over without the public size setter, which
    // would start another load.
    EXPECT_EQ(requestsStarted(banner->slot()), 1);

    banner->setValidAdSizesWithSizes({nullptr, &kDVAAdSizeBanner});
    ASSERT_TRUE(banner->validAdSizes());
    EXPECT_TRUE(banner->validAdSizes()->empty()) << "a null first pointer ends the list at once";
}

TEST_F(AdManagerTest, ACorrelatorChangePreemptsARequestInFlightAndAnUnchangedOneDoesNot) {
    // The page never answers, so each request stays in flight.
    server_->setScenario(bridgetest::json(R"({"misbehave": {"ZORO_getAd": "never"}})"));
    auto banner = this->banner();
    auto interstitial = ZAZInterstitial::createWithAdUnitID("unit/ad-manager-interstitial");
    EXPECT_EQ(interstitial->correlator(), nullptr);
    auto first = DVACorrelator::create();
    banner->setCorrelator(first);
    // Both formats share one correlator object, yet each is checked against its own slot, so a
    // pre-emption in one cannot be mistaken for one in the other.
    interstitial->setCorrelator(first);
    ASSERT_TRUE(interstitial->slot()) << "a correlator makes the interstitial's slot at once";
    EXPECT_EQ(interstitial->correlator(), first);
    EXPECT_EQ(interstitial->slot()->requestedAdType(), DVARequestedAdType::Interstitial);

    struct Format {
        const char* name;
        std::function<void()> load;
        std::function<void(std::shared_ptr<DVACorrelator>)> setCorrelator;
        std::function<std::uint32_t()> previousID;
        DVASlotPtr slot;
    };
    // The table copies each slot pointer as it is built, which is why the interstitial's slot had
    // to exist by now; without the correlator set above there might be nothing to copy. The
    // lambdas refer to the locals and run only within this test.
    const Format formats[] = {
        {"banner", [&] { banner->loadRequest(nullptr); }, [&](auto c) { banner->setCorrelator(c); },
         [&] { return banner->previousCorrelationID(); }, banner->slot()},
        {"interstitial", [&] { interstitial->loadRequest(nullptr); }, [&](auto c) { interstitial->setCorrelator(c); },
         [&] { return interstitial->previousCorrelationID(); }, interstitial->slot()},
    };
    // The count for a slot goes 1, 1, 2: the first load starts a request, the second with the same
    // correlator starts none, and the third with a new correlator starts another although the page
    // has answered nothing.
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        format.setCorrelator(first);
        format.load();
        ASSERT_TRUE(waitFor([&] { return requestsStarted(format.slot) == 1; }));
        EXPECT_EQ(format.previousID(), first->correlationID());
        format.load();
        // That nothing happens cannot be waited for, so the main loop is given a moment in which a
        // wrongly started request would show.
        platform::testing::spinMain(0.1);
        EXPECT_EQ(requestsStarted(format.slot), 1) << "the same correlator waits for the request in flight";
        auto second = DVACorrelator::create();
        format.setCorrelator(second);
        format.load();
        ASSERT_TRUE(waitFor([&] { return requestsStarted(format.slot) == 2; })) << "a new correlator pre-empts";
        // The previous ID follows the load and not the setter: it is the ID of the correlator that
        // the latest started request used.
        EXPECT_EQ(format.previousID(), second->correlationID());
        const std::string sent = "\"correlation_id\":" + std::to_string(second->correlationID());
        // The new ID has to turn up in what the page was given, which shows that the pre-empting
        // request went all the way to the page and did not stop at the slot.
        EXPECT_TRUE(waitFor([&] { return contains(adRequests(), sent); })) << adRequests();
    }
    // A pre-empted banner request ends quietly: the publisher is told of no failure for it.
    EXPECT_TRUE(publisher_->failures.empty());
}

TEST_F(AdManagerTest, ManualImpressionsAndAResizeThatAppliesTheSizeAtOnceAndAsksForNoAd) {
    server_->setScenario(bridgetest::json(R"({"ad": {"headers": {"x-zoro-manual-tracking-urls": "${base}/mimp"}}})"));
    auto banner = this->banner();
    // The setting goes before the load because it travels with the request, as the d_imp_hdr
    // parameter checked below.
    banner->setEnableManualImpressions(true);
    EXPECT_TRUE(banner->enableManualImpressions());
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return publisher_->received == 1; }));
    ASSERT_EQ(requestsStarted(banner->slot()), 1);
    EXPECT_TRUE(contains(adRequests(), R"("d_imp_hdr":"1")")) << adRequests();
    // A manual impression pings the ad's manual tracking URLs.
    EXPECT_EQ(server_->hitCount("/mimp"), 0u);
    banner->recordImpression();
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/mimp") == 1; }));
    banner->resize(kDVAAdSizeMediumRectangle);
    // The frame and the ad size are read straight after resize, with no wait, so both must change
    // within the call. The short spin that follows gives an unwanted ad request the time to show
    // itself.
    EXPECT_EQ(banner->frame().size, platform::Size(300, 250));
    EXPECT_TRUE(DVAAdSizeEqualToAdSize(banner->adSize(), kDVAAdSizeMediumRectangle));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(requestsStarted(banner->slot()), 1);
    // Where the public size change would ask for a new ad.
    banner->setAdSize(kDVAAdSizeLargeBanner);
    // Counted without a wait: the public setter starts its request before it returns, taking the
    // count from 1 to 2.
    EXPECT_EQ(requestsStarted(banner->slot()), 2);
}

TEST_F(AdManagerTest, AppEventsOfTheAdPageReachThePublisher) {
    // The general ad serves the banner, and the entry under ad_units gives the interstitial its
    // own messages. Those take the place of the general ones, so the interstitial sends "level"
    // and "bare" but no "color".
    server_->setScenario(bridgetest::json(R"({"ad": {"messages": [{"name": "appEvent", "params": {"name": "color", "info": "blue"}}]},
        "ad_units": {"unit/ad-manager-interstitial": {"ad": {"type": "interstitial",
            "messages": [{"name": "appEvent", "params": {"name": "level", "info": "7"}}, {"name": "appEvent", "params": {"name": "bare"}}]}}}})"));
    auto banner = this->banner();
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return publisher_->appEvents.size() == 1; })) << "the banner's app event never came";
    EXPECT_EQ(publisher_->appEvents[0], "banner ZAZBannerView color=blue");

    auto interstitial = ZAZInterstitial::createWithAdUnitID("unit/ad-manager-interstitial");
    interstitial->setAppEventDelegate(publisher_);
    interstitial->setDelegate(delegate_);
    interstitial->loadRequest(nullptr);
    // Three is the banner's one event plus the interstitial's two, since both formats write to the
    // same list. The two from one page are expected in the order the page sent them.
    ASSERT_TRUE(waitFor([&] { return publisher_->appEvents.size() == 3; })) << "the interstitial's app events never came";
    EXPECT_EQ(publisher_->appEvents[1], "interstitial ZAZInterstitial level=7");
    EXPECT_EQ(publisher_->appEvents[2], "interstitial ZAZInterstitial bare=(none)");
}

TEST_F(AdManagerTest, ACustomRenderedBannerReachesThePublisherAndCountsOnlyOnceRendered) {
    server_->setScenario(bridgetest::json(R"({"ad": {"headers": {"x-zoro-custom-rendering-allowed": "true"}}})"));
    auto banner = this->banner();
    banner->setCustomRenderedBannerViewDelegate(publisher_);
    banner->loadRequest(nullptr);
    // Waiting for either outcome also guards the next lines: customAds[0] is read only after the
    // failures have been found empty, which leaves at least one custom ad.
    ASSERT_TRUE(waitFor([&] { return !publisher_->customAds.empty() || !publisher_->failures.empty(); }));
    ASSERT_TRUE(publisher_->failures.empty()) << publisher_->failures[0].localizedDescription();
    const auto ad = publisher_->customAds[0];
    EXPECT_TRUE(contains(ad->adHTML(), "Kestrane banner"));
    ASSERT_TRUE(ad->adBaseURL());
    EXPECT_EQ(ad->adBaseURL()->absoluteString(), server_->baseURL() + "/") << "the root of the ad's origin";
    const auto& slot = banner->slot();
    // Handing the ad over does not complete the load. The slot stays in Rendering until the
    // publisher reports that it has drawn the ad.
    EXPECT_EQ(slot->state(), DVASlotState::Rendering);
    EXPECT_FALSE(slot->reloadable()) << "a custom-rendered banner does not refresh";

    // Before the publisher has rendered it, impressions and clicks do not count.
    ad->recordImpression();
    ad->recordClick();
    // Pings travel over the network, so the zero counts mean something only after a pause in which
    // one could have arrived.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(server_->hitCount("/imp"), 0u);
    EXPECT_EQ(server_->hitCount("/clk"), 0u);
    // This call is the turning point: it marks the ad as rendered and moves the slot from
    // Rendering to ValidAd, and only from then on do the same two record calls reach the server.
    // The earlier ones are dropped and not saved up, since the counts end at 1 and not 2.
    ad->finishedRenderingAdView(platform::View::create({0, 0, 320, 50}));
    EXPECT_TRUE(ad->isRendered());
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
    ad->recordImpression();
    ad->recordClick();
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/imp") == 1 && server_->hitCount("/clk") == 1; }));
    platform::testing::spinMain(0.1);
    EXPECT_EQ(publisher_->received, 0) << "the publisher learnt of the ad from the custom-rendered call";
    EXPECT_EQ(requestsStarted(slot), 1);
}

// A custom-rendered ad is the publisher's own view, not the slot's page: the
// end of the web process of the page the banner showed before (or of any
// page) leaves it, and its slot, as they are.
TEST_F(AdManagerTest, ACustomRenderedBannerOutlivesTheWebProcessOfThePageItReplaced) {
    auto banner = this->banner();
    banner->setCustomRenderedBannerViewDelegate(publisher_);
    // The first load is an ordinary ad, so that the slot has a page of its own whose process can
    // end later. Had the banner begun with a custom-rendered ad, the test would not cover the page
    // that was replaced.
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return publisher_->received == 1 || !publisher_->failures.empty(); }));
    ASSERT_TRUE(publisher_->failures.empty()) << publisher_->failures[0].localizedDescription();
    const auto& slot = banner->slot();

    server_->setScenario(bridgetest::json(R"({"ad": {"headers": {"x-zoro-custom-rendering-allowed": "true"}}})"));
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !publisher_->customAds.empty() || !publisher_->failures.empty(); }));
    ASSERT_TRUE(publisher_->failures.empty()) << publisher_->failures[0].localizedDescription();
    publisher_->customAds[0]->finishedRenderingAdView(platform::View::create({0, 0, 320, 50}));
    ASSERT_EQ(slot->state(), DVASlotState::ValidAd);
    // Taken before the processes end, so that the reload of the SDK core page shows as a higher
    // count.
    const std::size_t coreLoads = pageLoads();

    // The banner's earlier page and the SDK core page go with their processes.
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    // All three conditions say that the end of the processes has been dealt with: the core page
    // was loaded again, it has reached its loaded state, and the slot's ad view answers scripts
    // again with a blank page. Checking the slot any earlier could pass before the SDK had reacted
    // at all.
    ASSERT_TRUE(waitFor([&] {
        return pageLoads() > coreLoads &&
               DVASDKCoreController::sharedInstance()->activeSDKCoreWebView()->state() == DVASDKCoreWebViewStateLoaded &&
               bridgetest::evaluateInAdView(slot->adView(), "location.href") == "about:blank";
    }));
    // Leaves time for a late failure or state change, as the two checks below expect that nothing
    // happens.
    platform::testing::spinMain(0.3);
    EXPECT_TRUE(publisher_->failures.empty()) << publisher_->failures[0].localizedDescription();
    EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
}

TEST_F(AdManagerTest, ACustomRenderedInterstitialReachesThePublisherAndIsNeverPresentedByTheSDK) {
    server_->setScenario(bridgetest::json(
        R"({"ad": {"type": "interstitial", "headers": {"x-zoro-custom-rendering-allowed": "true"}}})"));
    auto interstitial = ZAZInterstitial::createWithAdUnitID("unit/ad-manager-interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->setCustomRenderedInterstitialDelegate(publisher_);
    interstitial->loadRequest(nullptr);
    // Two objects are watched here: the custom-rendered ad goes to the publisher, while a failed
    // load goes to the interstitial's ordinary delegate.
    ASSERT_TRUE(waitFor([&] { return !publisher_->customAds.empty() || !delegate_->failures.empty(); }));
    ASSERT_TRUE(delegate_->failures.empty()) << delegate_->failures[0].localizedDescription();
    EXPECT_TRUE(interstitial->isCustomAdRenderingEnabled());
    EXPECT_TRUE(contains(publisher_->customAds[0]->adHTML(), "Kestrane interstitial"));
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::Rendering);
    // Readiness follows the slot: it is false while the publisher has yet to draw the ad and true
    // once the slot holds a valid one.
    EXPECT_FALSE(interstitial->isReady());
    publisher_->customAds[0]->recordClick();
    EXPECT_EQ(delegate_->count("click"), 0) << "not rendered yet";
    // A null view is accepted. It is the report itself that completes the load, so the slot moves
    // to ValidAd just as it does for the banner that passes a real view.
    publisher_->customAds[0]->finishedRenderingAdView(nullptr);
    EXPECT_EQ(interstitial->slot()->state(), DVASlotState::ValidAd);
    EXPECT_TRUE(interstitial->isReady());
    // A click counts now: the click URLs are pinged and a delegate that listens for clicks hears it.
    publisher_->customAds[0]->recordClick();
    // The delegate hears the click within the call, so this needs no wait; the ping to the server
    // does.
    EXPECT_EQ(delegate_->count("click"), 1);
    EXPECT_TRUE(waitFor([&] { return server_->hitCount("/clk") == 1; }));
    EXPECT_EQ(delegate_->count("did receive"), 0) << "the publisher learnt of the ad from the custom-rendered call";
    // Capturing has to begin before the presentation, because the logged message is the only sign
    // the SDK gives. Although the interstitial is ready, presenting it shows no view controller
    // and does not use it up.
    captureLog();
    interstitial->presentFromRootViewController(root_);
    EXPECT_TRUE(contains(loggedText(), kZAZCustomRenderingEnabledPresentMessage));
    EXPECT_FALSE(interstitial->hasBeenUsed());
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(AdManagerTest, CustomRenderingWithoutADelegateFailsWithCodeTwelve) {
    // The interstitial's entry names only the type. The header that allows custom rendering comes
    // from the general ad and applies to it too, which is why its load fails in the same way as
    // the banner's.
    server_->setScenario(bridgetest::json(R"({"ad": {"headers": {"x-zoro-custom-rendering-allowed": "true"}},
        "ad_units": {"unit/ad-manager-interstitial": {"ad": {"type": "interstitial"}}}})"));
    // The banner.
    auto banner = this->banner();
    banner->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !publisher_->failures.empty(); }));
    const platform::Error& bannerError = publisher_->failures[0];
    EXPECT_EQ(bannerError.code, kDVAErrorInvalidArgument);
    // The message contains the banner's own description, so the expected text is put together at
    // run time. The delegate it prints as "(null)" is the custom-rendering one, which was never
    // set; the ordinary delegate is there and receives this very error.
    EXPECT_EQ(bannerError.localizedDescription(),
              "Ignoring delegate callback. Delegate does not conform to ZAZCustomRenderedBannerViewDelegate.\nBanner view: " +
                  banner->description() + "\nDelegate: (null)");
    EXPECT_EQ(banner->slot()->state(), DVASlotState::Failed);

    // The interstitial.
    auto interstitial = ZAZInterstitial::createWithAdUnitID("unit/ad-manager-interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return !delegate_->failures.empty(); }));
    const platform::Error& interstitialError = delegate_->failures[0];
    EXPECT_EQ(interstitialError.code, kDVAErrorInvalidArgument);
    EXPECT_EQ(interstitialError.localizedDescription(),
              "Ignoring delegate callback. Delegate does not conform to ZAZCustomRenderedInterstitialDelegate.\nInterstitial: " +
                  interstitial->description() + "\nDelegate: (null)");
    EXPECT_TRUE(interstitial->isCustomAdRenderingEnabled()) << "set whatever follows";
    captureLog();
    // Even after a failed load the refusal is the custom-rendering message, since the flag was set
    // before the missing delegate made the load fail.
    interstitial->presentFromRootViewController(root_);
    EXPECT_TRUE(contains(loggedText(), kZAZCustomRenderingEnabledPresentMessage));
    EXPECT_FALSE(interstitial->hasBeenUsed());
}

// A publisher that loads again keeps the custom-rendered ad it shows on
// screen (and may report drawing it again) until it has drawn the new one:
// what it reports of that ad counts neither for the load in flight nor for
// the ad that replaced it.
TEST_F(AdManagerTest, ACustomRenderedAdThatALaterLoadReplacedCountsForNothingElse) {
    server_->setScenario(bridgetest::json(R"({"ad": {"headers": {"x-zoro-custom-rendering-allowed": "true"}},
        "ad_units": {"unit/ad-manager-interstitial": {"ad": {"type": "interstitial"}}}})"));
    auto banner = this->banner();
    banner->setCustomRenderedBannerViewDelegate(publisher_);
    auto interstitial = ZAZInterstitial::createWithAdUnitID("unit/ad-manager-interstitial");
    interstitial->setDelegate(delegate_);
    interstitial->setCustomRenderedInterstitialDelegate(publisher_);
    struct Format {
        const char* name;
        std::function<void()> load;
        // The slot is fetched by a function and only after the first load, because the
        // interstitial, which has no correlator here, need not have a slot when the table is
        // built.
        std::function<DVASlotPtr()> slot;
    };
    const Format formats[] = {
        {"banner", [&] { banner->loadRequest(nullptr); }, [&] { return banner->slot(); }},
        {"interstitial", [&] { interstitial->loadRequest(nullptr); }, [&] { return interstitial->slot(); }},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.name);
        // Clearing the list lets each round count its own ads: size 1 is the first load's ad and
        // size 2 the one that replaces it.
        publisher_->customAds.clear();
        format.load();
        ASSERT_TRUE(waitFor([&] { return publisher_->customAds.size() == 1; }));
        const DVASlotPtr slot = format.slot();
        const auto first = publisher_->customAds[0];
        first->finishedRenderingAdView(nullptr);
        ASSERT_EQ(slot->state(), DVASlotState::ValidAd);
        // The counts are taken as a base because the server keeps them across rounds. The banner's
        // round starts from 0 clicks and ends at 1, so the interstitial's starts from 1 and has to
        // end at 2.
        const std::size_t clicks = server_->hitCount("/clk"), impressions = server_->hitCount("/imp");

        format.load();
        // The old ad's report is a fair test only once the new load has taken the slot out of
        // ValidAd; sent sooner, it would merely repeat a state the slot already had.
        ASSERT_TRUE(waitFor([&] { return slot->state() != DVASlotState::ValidAd; }));
        first->finishedRenderingAdView(nullptr);
        EXPECT_NE(slot->state(), DVASlotState::ValidAd) << "the load in flight is not the ad that was drawn";
        ASSERT_TRUE(waitFor([&] { return publisher_->customAds.size() == 2; }));
        const auto second = publisher_->customAds[1];
        EXPECT_EQ(slot->state(), DVASlotState::Rendering);
        // The same stale report is sent a second time because the situation differs: before, the
        // new ad had not come; now it has and the slot waits in Rendering for exactly this kind of
        // call. The slot must tell the two ads apart and not just accept any report of drawing.
        first->finishedRenderingAdView(nullptr);
        EXPECT_EQ(slot->state(), DVASlotState::Rendering) << "only the new ad's drawing ends its load";
        // The first ad was rendered, so its own state would let these through; what must stop them
        // is that the slot has moved on to another ad.
        first->recordImpression();
        first->recordClick();
        platform::testing::spinMain(0.3);
        EXPECT_EQ(server_->hitCount("/clk"), clicks) << "a click on the replaced ad is not the new ad's";
        EXPECT_EQ(server_->hitCount("/imp"), impressions) << "nor is its impression";

        // The new ad's report completes its load, and its click raises the count by exactly one,
        // which also shows that the stale click was not merely delayed.
        second->finishedRenderingAdView(nullptr);
        EXPECT_EQ(slot->state(), DVASlotState::ValidAd);
        second->recordClick();
        EXPECT_TRUE(waitFor([&] { return server_->hitCount("/clk") == clicks + 1; }));
    }
    EXPECT_TRUE(publisher_->failures.empty());
    EXPECT_TRUE(delegate_->failures.empty());
}

TEST_F(AdManagerTest, ACustomRenderedAdNeedsItsContentAndIsGivenTheRootOfItsOrigin) {
    // With no content given there is no ad object at all, so a caller has to check the result for
    // null.
    EXPECT_EQ(ZAZCustomRenderedAd::create(), nullptr);
    struct Case {
        const char* base;
        const char* root;
    };
    // The root keeps scheme, host and port and replaces everything after them with a single slash:
    // the first row loses its path, query and fragment but keeps 8443. The last row has no path to
    // drop and gains the slash.
    const Case cases[] = {
        {"https://ads.example:8443/mads/zma?x=1#top", "https://ads.example:8443/"},
        {"https://ads.example/a/b/c.html", "https://ads.example/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        auto root = ZAZCustomRenderedAd::originRootOfURL(platform::URL::create(c.base));
        ASSERT_TRUE(root);
        EXPECT_EQ(root->absoluteString(), c.root);
    }
    EXPECT_EQ(ZAZCustomRenderedAd::originRootOfURL(nullptr), nullptr);
}

} // namespace
