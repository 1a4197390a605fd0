// The formats' own events in the event log, from the real formats against
// the reference servers and the real SDK core page: a banner view's load
// starts with its size, an interstitial's with 1, and a native express view
// (linked under its banner) names its ad unit to each new logger of its load.
// The event log's executor is a recording script, so the test reads back
// exactly the commands each load's logger sent.
#include "tests/sdk/core/BridgeTestSupport.h"
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/formats/DVABannerView.h"
#include "sdk/formats/DVAInterstitial.h"
#include "sdk/formats/DVANativeExpressAdView.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/request/DVASlot.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"
#include "sdk/values/DVAAdConfiguration.h"
#include "sdk/values/DVAVideoOptions.h"

#include <gtest/gtest.h>

namespace {

using platform::Dictionary;
using platform::Value;

class FormatEventLogTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        DVADevice::sharedInstance()->cacheStaticParameters();
        // The SDK core page's constants carry the same settings, so they stay when the page loads.
        const std::string settings = platform::jsonWrite(Value(chronicletest::enabledSettings())).value_or("{}");
        server_->setScenario(Value(Dictionary{{"constants", Dictionary{{"zads:chronicle_config", settings}}}}));
        chronicletest::setSettings(chronicletest::enabledSettings());
        executor_ = chronicletest::installRecordingScript();
        ASSERT_TRUE(executor_);
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        // Loads start only in an active application.
        auto application = platform::Application::sharedApplication();
        if (!application->hasLaunched()) application->launch();
        if (application->applicationState() == platform::ApplicationState::Background) application->enterForeground();
        if (application->applicationState() == platform::ApplicationState::Inactive) application->becomeActive();
    }
    // The application keeps its visible windows, and a window its root
    // controller: the test's views go with the test, so a banner whose load
    // or refresh is still under way is not left loading into the next test's
    // server (at the same address).
    void TearDown() override {
        while (!window_->subviews().empty()) window_->subviews().back()->removeFromSuperview();
        window_->setRootViewController(nullptr);
        BridgeTest::TearDown();
    }
    // The commands of the slot's current logger, once it has one.
    platform::Array commandsOf(const DVASlotPtr& slot) const {
        if (!slot || !slot->logger()) return {};
        return chronicletest::commandsOfLogger(chronicletest::received(executor_), slot->logger()->loggerID());
    }
    // The payload of the first event `category`.`name` among the commands, or null.
    static Value payloadOf(const platform::Array& commands, const std::string& category, const std::string& name) {
        for (const auto& command : commands) {
            const Value& event = command["params"][category];
            if (const Dictionary* inner = event.asDictionary(); inner && inner->contains(name)) return event[name];
        }
        return Value();
    }
    static bool hasEvent(const platform::Array& commands, const std::string& category, const std::string& name) {
        return !payloadOf(commands, category, name).isNull();
    }

    std::shared_ptr<DVAChronicleJSCoreCommandExecutor> executor_;
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = std::make_shared<platform::ViewController>();
};

TEST_F(FormatEventLogTest, ABannersLoadStartsWithItsSize) {
    auto banner = DVABannerView::createWithAdSize(kDVAAdSizeMediumRectangle);
    banner->setAdUnitID(std::string("unit/banner"));
    banner->setRootViewController(root_);
    root_->view()->addSubview(banner);
    banner->loadRequest(nullptr);
    const auto& slot = banner->slot();
    ASSERT_TRUE(waitFor([&] { return hasEvent(commandsOf(slot), "bannerview", "loading_started"); }));
    const auto commands = commandsOf(slot);
    EXPECT_EQ(payloadOf(commands, "bannerview", "class"), Value("DVABannerView"));
    EXPECT_EQ(payloadOf(commands, "bannerview", "ad_unit_id"), Value("unit/banner"));
    EXPECT_EQ(payloadOf(commands, "bannerview", "loading_started"),
              Value(Dictionary{{"size", Dictionary{{"width", 300.0}, {"height", 250.0}}}}));
}

TEST_F(FormatEventLogTest, AnInterstitialsLoadStartsWithOne) {
    auto interstitial = DVAInterstitial::createWithAdUnitID("unit/interstitial");
    interstitial->loadRequest(nullptr);
    ASSERT_TRUE(waitFor([&] { return hasEvent(commandsOf(interstitial->slot()), "interstitial", "loading_started"); }));
    const auto commands = commandsOf(interstitial->slot());
    EXPECT_EQ(payloadOf(commands, "interstitial", "class"), Value("DVAInterstitial"));
    EXPECT_EQ(payloadOf(commands, "interstitial", "loading_started"), Value(1));
}

TEST_F(FormatEventLogTest, ANativeExpressViewNamesItsAdUnitToEachLoadsLoggerAndTakesAdOptions) {
    auto view = DVANativeExpressAdView::createWithAdSize(kDVAAdSizeBanner);
    view->setAdUnitID(std::string("unit/native-express"));
    view->setRootViewController(root_);
    root_->view()->addSubview(view);
    // It is found under its banner's root, the banner's slot.
    EXPECT_EQ(DVALoggingHierarchy::sharedInstance()->rootObjectForObject(view.get()), view->bannerView()->slot());

    auto options = DVAVideoOptions::create();
    options->setStartMuted(true);
    view->setAdOptions({options});
    const auto configuration = view->bannerView()->adConfiguration();
    ASSERT_TRUE(configuration) << "the banner holds the view's ad options";
    ASSERT_TRUE(configuration->options());
    EXPECT_EQ(configuration->options()->size(), 1u);
    EXPECT_EQ(configuration->requestParameters(), (Dictionary{{"video", Dictionary{{"startMuted", "1"}}}}));

    const auto& slot = view->bannerView()->slot();
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        auto before = slot->logger();
        view->loadRequest(nullptr);
        ASSERT_TRUE(waitFor([&] {
            return slot->logger() != before && hasEvent(commandsOf(slot), "native_express_adview", "ad_unit_id");
        }));
        const auto commands = commandsOf(slot);
        EXPECT_EQ(payloadOf(commands, "native_express_adview", "ad_unit_id"), Value("unit/native-express"));
        EXPECT_EQ(payloadOf(commands, "bannerview", "loading_started"),
                  Value(Dictionary{{"size", Dictionary{{"width", 320.0}, {"height", 50.0}}}}));
        // The load ends (with the ad, or not) before the next one.
        ASSERT_TRUE(waitFor([&] { return slot->state() == DVASlotState::ValidAd || slot->state() == DVASlotState::Failed; }));
    }
}

} // namespace
