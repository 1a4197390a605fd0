// The slot's viewability measurement end to end (real web engine, reference
// servers): units with their keys and forms reach the borrowed active-view
// SDK core page, sampling runs at the interval of "refresh_intervals", a
// finished measurement sends its last unit and hands the page back to the
// SDK core controller's cache, a new measurement takes a larger ID, and a
// page that untracks twice or names unknown IDs changes nothing else.
#include "SlotTestSupport.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/core/DVAActiveViewMonitor.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/core/DVASDKCoreWebView.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/web/DVAUIKitWebView.h"

#include <string>
#include <vector>

namespace {

using platform::Dictionary;
using platform::Value;

class SlotActiveViewTest : public slottest::SlotTest {
protected:
    void SetUp() override {
        SlotTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto application = platform::Application::sharedApplication();
        if (!application->hasLaunched()) application->launch();
    }

    // The SDK core page answers with these settings; the ad carries an active-view configuration.
    void serve(const std::string& coreScenario = R"({"constants": {"refresh_intervals": {"active_view_sampling_interval": 0.25}}})") {
        server_->setScenario(bridgetest::json(coreScenario));
        server_->setAdUnitScenario(
            "unit/banner", Value(Dictionary{{"ad", Dictionary{{"headers", Dictionary{{"x-zoro-activeview", kConfiguration}}}}}}));
    }
    // Loads the slot's ad; a failure says why.
    ::testing::AssertionResult load() {
        slot()->loadRequest(nullptr);
        if (!waitFor([&] { return owner_->successes >= 1 || !owner_->failures.empty(); }))
            return ::testing::AssertionFailure() << "the load never ended";
        if (owner_->successes >= 1) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << owner_->failures.front().description();
    }
    // The units the borrowed page received, oldest first.
    static platform::Array units(const std::shared_ptr<DVASDKCoreWebView>& page) {
        if (!page || page->state() != DVASDKCoreWebViewStateLoaded) return {};
        Value list = bridgetest::json(pageState(page, "activeViewUnits"));
        return list.asArray() ? *list.asArray() : platform::Array{};
    }
    static bool hasLastUnit(const std::shared_ptr<DVASDKCoreWebView>& page, std::int64_t id) {
        for (const Value& unit : units(page))
            if (unit.asDictionary() && unit.asDictionary()->get("hashCode").integerValue() == id &&
                unit.asDictionary()->get("doneReasonCode").stringValue() == "u")
                return true;
        return false;
    }
    static std::size_t unitCount(const std::shared_ptr<DVASDKCoreWebView>& page, std::int64_t id) {
        std::size_t count = 0;
        for (const Value& unit : units(page))
            if (unit.asDictionary() && unit.asDictionary()->get("hashCode").integerValue() == id) ++count;
        return count;
    }

    static constexpr const char* kConfiguration = R"({"vendor": "kestrane", "threshold": 50})";
};

TEST_F(SlotActiveViewTest, UnitsWithTheirKeysAndFormsReachTheActiveViewPageAtTheConfiguredInterval) {
    serve();
    ASSERT_TRUE(load());
    const auto& slot = this->slot();
    ASSERT_TRUE(slot->viewHasMadeImpression());
    ASSERT_TRUE(slot->activeViewMonitor()) << "an ad with a configuration is measured after its impression";
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);
    EXPECT_NE(page, DVASDKCoreController::sharedInstance()->activeSDKCoreWebView());
    EXPECT_EQ(slot->measurementReceivers(), 1u);
    EXPECT_FALSE(slot->activeViewMonitor()->viewMonitor()->isMonitoring()) << "not in a window: one sample only";
    const std::int64_t id = slot->activeViewID();
    EXPECT_GE(id, 1);

    // On screen, sampling repeats at the interval the SDK core page set.
    auto window = platform::Window::create({0, 0, 320, 480});
    window->makeKeyAndVisible();
    window->addSubview(slot->adView());
    slot->ownerViewDidMoveToWindow(window);
    EXPECT_DOUBLE_EQ(slot->activeViewMonitor()->viewMonitor()->samplingInterval(), 0.25);
    ASSERT_TRUE(waitFor([&] { return unitCount(page, id) >= 3; })) << pageState(page, "errors");

    const platform::Array received = units(page);
    const Dictionary& first = *received.front().asDictionary();
    std::vector<std::string> keys;
    for (const auto& entry : first) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"adBox", "globalVisibleBox", "viewBox", "screenDimension", "screenOrientation",
                                              "ad_type_mraid", "isSubViewOfVisibleWindow", "isVisible", "zoroVersion",
                                              "adFormat", "activeViewJSON", "timestamp", "hashCode", "appMuted",
                                              "appVolume", "deviceVolume"}));
    for (const char* box : {"adBox", "globalVisibleBox", "viewBox", "screenDimension"}) {
        SCOPED_TRACE(box);
        const Dictionary* edges = first.get(box).asDictionary();
        ASSERT_TRUE(edges);
        ASSERT_EQ(edges->size(), 4u);
        for (const char* edge : {"top", "bottom", "left", "right"}) EXPECT_TRUE(edges->get(edge).isNumber()) << edge;
    }
    EXPECT_EQ(first.get("ad_type_mraid"), Value("0"));
    EXPECT_EQ(first.get("adFormat"), Value("banner_mb"));
    EXPECT_EQ(first.get("zoroVersion"), Value(DVARequest::sdkVersion()));
    EXPECT_EQ(first.get("activeViewJSON"), bridgetest::json(kConfiguration));
    EXPECT_EQ(first.get("hashCode").integerValue(), id);
    EXPECT_TRUE(first.get("screenOrientation").isNumber());
    EXPECT_TRUE(first.get("timestamp").isNumber());
    EXPECT_TRUE(first.get("appMuted").isBool());
    EXPECT_TRUE(first.get("appVolume").isNumber());
    EXPECT_TRUE(first.get("deviceVolume").isNumber());

    // A unit taken on screen: the ad's window box and its visible part.
    const Dictionary& onScreen = *received.back().asDictionary();
    EXPECT_EQ(onScreen.get("isVisible"), Value("1"));
    EXPECT_EQ(onScreen.get("isSubViewOfVisibleWindow"), Value("1"));
    EXPECT_EQ(onScreen.get("viewBox"), Value(DVAActiveViewBoxFromRect({0, 0, 320, 480})));
    EXPECT_EQ(onScreen.get("adBox"), Value(DVAActiveViewBoxFromRect({0, 0, 320, 50})));
    EXPECT_EQ(onScreen.get("globalVisibleBox"), Value(DVAActiveViewBoxFromRect({0, 0, 320, 50})));
    for (const Value& unit : received) EXPECT_FALSE(unit.asDictionary()->contains("doneReasonCode"));

    // Leaving the window takes one more sample and stops sampling.
    slot->adView()->removeFromSuperview();
    slot->ownerViewDidMoveToWindow(nullptr);
    EXPECT_FALSE(slot->activeViewMonitor()->viewMonitor()->isMonitoring());
}

// The app going inactive and becoming active again each take one sample: the
// page hears the ad hidden while the app is inactive, then shown again.
TEST_F(SlotActiveViewTest, TheAppLeavingAndComingBackEachTakeOneSample) {
    serve();
    ASSERT_TRUE(load());
    const auto& slot = this->slot();
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);
    const std::int64_t id = slot->activeViewID();
    auto window = platform::Window::create({0, 0, 320, 480});
    window->makeKeyAndVisible();
    window->addSubview(slot->adView());
    // On screen, but not sampling repeatedly: only the app's changes sample.
    slot->activeViewMonitor()->sample();
    ASSERT_TRUE(waitFor([&] { return unitCount(page, id) >= 2; }));
    const std::size_t before = unitCount(page, id);
    ASSERT_FALSE(slot->activeViewMonitor()->viewMonitor()->isMonitoring());

    auto application = platform::Application::sharedApplication();
    application->resignActive();
    ASSERT_TRUE(waitFor([&] { return unitCount(page, id) == before + 1; }));
    EXPECT_EQ(units(page).back().asDictionary()->get("isVisible"), Value("0"));
    application->becomeActive();
    ASSERT_TRUE(waitFor([&] { return unitCount(page, id) == before + 2; }));
    EXPECT_EQ(units(page).back().asDictionary()->get("isVisible"), Value("1"));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(unitCount(page, id), before + 2);
}

TEST_F(SlotActiveViewTest, FinishingSendsTheLastUnitReturnsThePageAndTheNextMeasurementTakesALargerID) {
    serve();
    ASSERT_TRUE(load());
    const auto& slot = this->slot();
    auto controller = DVASDKCoreController::sharedInstance();
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);
    const std::int64_t firstID = slot->activeViewID();
    ASSERT_TRUE(waitFor([&] { return unitCount(page, firstID) >= 1; }));

    slot->finishActiveViewReporting();
    EXPECT_FALSE(slot->activeViewMonitor());
    EXPECT_FALSE(slot->SDKCoreWebView());
    EXPECT_EQ(slot->measurementReceivers(), 1u) << "finishing leaves the receivers as they were";
    EXPECT_EQ(controller->cachedActiveViewWebViews(), (std::vector<std::shared_ptr<DVASDKCoreWebView>>{page}))
        << "a page still measuring goes to the controller's cache";
    ASSERT_TRUE(waitFor([&] { return hasLastUnit(page, firstID); })) << pageState(page, "activeViewUnits");
    // The page answers the last unit with an untrack: it measures nothing any more.
    ASSERT_TRUE(waitFor([&] { return !page->isActiveViewRunning(); }));

    slot->startActiveViewReportingIfEnabled();
    EXPECT_GT(slot->activeViewID(), firstID);
    EXPECT_EQ(slot->SDKCoreWebView(), page) << "the shared active-view page is borrowed again";
    EXPECT_TRUE(controller->cachedActiveViewWebViews().empty()) << "a page that stopped leaves the cache";
    const std::int64_t secondID = slot->activeViewID();
    ASSERT_TRUE(waitFor([&] { return unitCount(page, secondID) >= 1; }));

    // A new ad ends the measurement of the previous one.
    slot->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return owner_->successes >= 2 || !owner_->failures.empty(); }));
    ASSERT_TRUE(waitFor([&] { return hasLastUnit(page, secondID); }));
    EXPECT_GT(slot->activeViewID(), secondID) << "the new ad's impression starts a measurement of its own";
}

TEST_F(SlotActiveViewTest, APageThatUntracksTwiceOrNamesUnknownIDsEndsOnlyItsOwnMeasurement) {
    // The page untracks measurement 1 with its first unit, and sends messages for IDs nobody registered.
    serve(R"({"active_view": {"untrack_twice": true}, "messages": [
        {"when": "active_view", "name": "visibilityChanged", "params": {"hashCode": "999", "isVisible": "1"}},
        {"when": "active_view", "name": "untrackActiveViewUnit", "params": {"hashCode": "18446744073709551615"}},
        {"when": "active_view", "name": "untrackActiveViewUnit", "params": {"hashCode": "-1"}},
        {"when": "active_view", "name": "visibilityChanged", "params": {"hashCode": "x"}},
        {"when": "active_view", "name": "untrackActiveViewUnit", "params": {"hashCode": "1"}},
        {"when": "active_view_done", "name": "untrackActiveViewUnit", "params": {"hashCode": "1"}}]})");
    ASSERT_TRUE(load());
    const auto& slot = this->slot();
    ASSERT_EQ(slot->activeViewID(), 1u) << "the first measurement of the process";
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);

    // The untrack of measurement 1 ends it: the last unit still goes out.
    ASSERT_TRUE(waitFor([&] { return !slot->activeViewMonitor(); }));
    EXPECT_FALSE(slot->SDKCoreWebView());
    EXPECT_EQ(slot->measurementReceivers(), 0u);
    ASSERT_TRUE(waitFor([&] { return hasLastUnit(page, 1); }));
    // The repeated untracks that follow reach nobody.
    ASSERT_TRUE(waitFor([&] {
        return pageState(page, "sent").find("untrackActiveViewUnit?hashCode=1\",\"zmsg://sdk/untrackActiveViewUnit?hashCode=1")
            != std::string::npos;
    })) << pageState(page, "sent");
    platform::testing::spinMain(0.3);
    EXPECT_FALSE(slot->activeViewMonitor());
    EXPECT_EQ(slot->measurementReceivers(), 0u);
    EXPECT_EQ(pageState(page, "errors"), "[]");
}

TEST_F(SlotActiveViewTest, ReceiversDecideWhenMeasurementRunsAndWhereUnitsGo) {
    // An ad without configuration (and not MRAID).
    server_->setAdUnitScenario("unit/banner", Value(Dictionary{}));
    const auto& slot = this->slot();

    // Before the impression a receiver is recorded but nothing starts.
    EXPECT_TRUE(slot->activeViewMonitoringStarted(2));
    EXPECT_EQ(slot->measurementReceivers(), 2u);
    EXPECT_FALSE(slot->activeViewMonitor());
    for (std::uint32_t receiver : {0u, 3u, 4u, 0xffffffffu}) {
        SCOPED_TRACE(receiver);
        EXPECT_FALSE(slot->activeViewMonitoringStarted(receiver));
        slot->activeViewMonitoringDidStop(receiver);
        EXPECT_EQ(slot->measurementReceivers(), 2u);
    }

    // The impression of an ad whose page tracked starts measurement; units go to the ad's page only.
    ASSERT_TRUE(load());
    ASSERT_TRUE(slot->viewHasMadeImpression());
    ASSERT_TRUE(slot->activeViewMonitor()) << "the receiver recorded before the impression starts it";
    EXPECT_EQ(slot->measurementReceivers(), 2u);
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->state() == DVASDKCoreWebViewStateLoaded; }));
    platform::testing::spinMain(0.3);
    EXPECT_EQ(unitCount(page, slot->activeViewID()), 0u) << "the SDK core page is not a receiver here";

    // Receiver 1 joins; stopping 2 keeps measurement on, stopping the last one ends it.
    EXPECT_TRUE(slot->activeViewMonitoringStarted(1));
    EXPECT_EQ(slot->measurementReceivers(), 3u);
    slot->activeViewMonitoringDidStop(2);
    EXPECT_TRUE(slot->activeViewMonitor());
    EXPECT_EQ(slot->measurementReceivers(), 1u);
    const std::int64_t id = slot->activeViewID();
    ASSERT_TRUE(waitFor([&] { return unitCount(page, id) >= 1; }));
    slot->activeViewMonitoringDidStop(1);
    EXPECT_FALSE(slot->activeViewMonitor());
    EXPECT_EQ(slot->measurementReceivers(), 0u);
    ASSERT_TRUE(waitFor([&] { return hasLastUnit(page, id); }));
}

TEST_F(SlotActiveViewTest, AnAdPageThatTracksGetsItsOwnUnitsAndTheLastOneWhenItUntracks) {
    // An ad without configuration whose own page measures.
    server_->setAdUnitScenario("unit/banner", bridgetest::json(R"({"ad": {"type": "html", "body":
        "<!doctype html><html><body>ad<script>window.units = [];window.ZORO_updateActiveView = function (p) { window.units.push(p); };window.addEventListener('load', function () { setTimeout(function () { location.href = 'zmsg://ad/trackActiveViewUnit'; }, 0); });</script></body></html>"}})"));
    ASSERT_TRUE(load());
    const auto& slot = this->slot();
    auto adPage = [&](const std::string& script) {
        auto view = std::static_pointer_cast<DVAUIKitWebView>(slot->adView()->webView())->platformWebView();
        return view->stringByEvaluatingJavaScriptFromString(script);
    };
    ASSERT_TRUE(waitFor([&] { return slot->activeViewMonitor() != nullptr; })) << "the page's track starts measurement";
    EXPECT_EQ(slot->measurementReceivers(), 2u);
    EXPECT_TRUE(slot->adView()->activeViewReporter()->reporting());
    const std::int64_t id = slot->activeViewID();
    ASSERT_TRUE(waitFor([&] { return adPage("String(window.units.length)") != "0"; }));
    Value first = bridgetest::json(adPage("JSON.stringify(window.units[0])"));
    ASSERT_TRUE(first.asDictionary());
    const platform::Array* list = first.asDictionary()->get("units").asArray();
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ(list->front().asDictionary()->get("hashCode").integerValue(), id);
    EXPECT_EQ(list->front().asDictionary()->get("adFormat"), Value("banner_mb"));
    EXPECT_FALSE(list->front().asDictionary()->contains("activeViewJSON"));
    auto page = slot->SDKCoreWebView();
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->state() == DVASDKCoreWebViewStateLoaded; }));
    EXPECT_EQ(unitCount(page, id), 0u) << "only the ad's page receives these units";

    // The page untracks: its measurement ends with a last unit sent to it.
    adPage("location.href = 'zmsg://ad/untrackActiveViewUnit'; 'sent'");
    ASSERT_TRUE(waitFor([&] { return !slot->activeViewMonitor(); }));
    EXPECT_FALSE(slot->adView()->activeViewReporter()->reporting());
    EXPECT_EQ(slot->measurementReceivers(), 0u);
    EXPECT_FALSE(slot->SDKCoreWebView());
    ASSERT_TRUE(waitFor([&] {
        return adPage("String(window.units.length > 0 && window.units[window.units.length - 1].units[0].doneReasonCode)") == "u";
    }));
}

TEST_F(SlotActiveViewTest, TheCommandIsTheFunctionCalledWithCompactJSON) {
    EXPECT_EQ(DVASlot::activeViewJSCommandWithParams(Dictionary{{"units", platform::Array{Value(Dictionary{{"a", 1}})}}}),
              std::optional<std::string>(R"(ZORO_updateActiveView({"units":[{"a":1}]}))"));
}

} // namespace
