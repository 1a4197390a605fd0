// The active-view monitor's unit over real platform views, the ad view's
// viewability reporter, and the page messages that drive it: what a unit
// holds in and out of a window and with the application in the background,
// the delegate's answers, the last unit's marker, and the reporter's start,
// stop and late stop when its ad view goes away.
#include "../core/BridgeTestSupport.h"

#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/core/DVAActiveViewMonitor.h"
#include "sdk/render/DVAActiveViewZMSGHandler.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewActiveViewReporter.h"
#include "sdk/web/DVANotification.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Dictionary;
using platform::Rect;
using platform::Value;

// Answers the monitor with whatever the test has put in its fields, where an empty optional means
// no answer, and keeps one unit per refresh, so the size of units is also the number of refreshes.
class AnsweringDelegate : public DVAActiveViewMonitorDelegate {
public:
    void activeViewMonitorDidRefresh(const std::shared_ptr<DVAActiveViewMonitor>& monitor) override {
        // Copies the unit out during the callback, so a later sample cannot change what was kept.
        // It relies on the state holding at least one unit.
        units.push_back(*monitor->activeViewStateWithUnloadedFlag(false).get("units").asArray()->front().asDictionary());
    }
    std::optional<bool> isMRAIDEnabledForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>&) override {
        return mraid;
    }
    std::optional<std::uint32_t> identifierForActiveViewMonitor(const std::shared_ptr<DVAActiveViewMonitor>&) override {
        return identifier;
    }
    std::optional<bool> mraid;
    std::optional<std::uint32_t> identifier;
    std::vector<Dictionary> units;
};

class Observer : public DVAAdViewActiveViewMonitoring {
public:
    void activeViewVisibilityChanged(bool visible) override { visibility.push_back(visible); }
    bool activeViewMonitoringStarted(std::uint32_t receiver) override {
        started.push_back(receiver);
        // The answer decides whether the reporter goes into its reporting state. The receiver is
        // noted before that, so refused starts are counted too.
        return accept;
    }
    void activeViewMonitoringDidStop(std::uint32_t receiver) override { stopped.push_back(receiver); }
    bool accept = true;
    std::vector<bool> visibility;
    std::vector<std::uint32_t> started;
    std::vector<std::uint32_t> stopped;
};

class UntrackDelegate : public DVAActiveViewZMSGHandlerDelegate {
public:
    // Has to be overridden but does nothing, since these tests only follow untrack messages.
    void activeViewZMSGHandlerDidReceiveVisibilityNotificationForActiveViewID(const std::shared_ptr<DVAActiveViewZMSGHandler>&,
                                                                             bool, std::uint64_t) override {}
    void activeViewZMSGHandlerDidReceiveUntrackNotificationForActiveViewID(const std::shared_ptr<DVAActiveViewZMSGHandler>&,
                                                                          std::uint64_t id) override {
        untracked.push_back(id);
    }
    std::vector<std::uint64_t> untracked;
};

class ActiveViewMonitorTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // A fatal failure or a skip in the base SetUp() only returns from that function, so
        // without this check the code below would run on a half-built fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        auto application = platform::Application::sharedApplication();
        // The application object is shared by the whole process, and an earlier test may have
        // launched it already.
        if (!application->hasLaunched()) application->launch();
        window_->makeKeyAndVisible();
        window_->addSubview(container_);
        container_->addSubview(view_);
        // Without clipping, the part of the view below the container would count as showing and
        // the visible box would be the full 50 points high.
        container_->setClipsToBounds(true);
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create(Rect(0, 0, 320, 480));
    // Spans 100 to 200 in the window. The view inside starts at 100 + 70 = 170 and would end at
    // 220, so the clip leaves 170 to 200.
    std::shared_ptr<platform::View> container_ = platform::View::create(Rect(0, 100, 320, 100));
    // Partly below the container's clip: 30 of its 50 points show.
    std::shared_ptr<platform::View> view_ = platform::View::create(Rect(0, 70, 320, 50));
};

// A slot must end on the main thread: the monitor's last reference to its
// delegate (the slot) is dropped on the thread that clears it, not on the
// monitor's queue.
TEST(ActiveViewMonitorDelegateTest, AReplacedDelegateIsLetGoOnTheCallersThread) {
    struct Delegate : AnsweringDelegate {
        explicit Delegate(std::thread::id* endedOn) : endedOn(endedOn) {}
        // Notes the thread on which the last reference was dropped, through a pointer because the
        // object itself is gone by the time the test looks.
        ~Delegate() override { *endedOn = std::this_thread::get_id(); }
        std::thread::id* endedOn;
    };
    auto monitor = DVAActiveViewMonitor::createWithViewAdFormatActiveViewConfiguration(
        platform::View::create(Rect(0, 0, 320, 50)), "banner", std::nullopt);
    ASSERT_TRUE(monitor);
    // Takes the thread noted by the replacement delegates, which is not checked. It is declared
    // outside the loop so that it outlives them.
    std::thread::id unused;
    for (bool replaceWithAnother : {false, true}) {
        SCOPED_TRACE(replaceWithAnother ? "replaced" : "cleared");
        // Starts as the id of no thread, so a delegate that is never destroyed fails the
        // comparison as well.
        std::thread::id endedOn;
        // Passed as a temporary: the test keeps no reference, so the monitor's is the last one and
        // clearing it destroys the delegate.
        monitor->setDelegate(std::make_shared<Delegate>(&endedOn));
        monitor->setDelegate(replaceWithAnother ? std::make_shared<Delegate>(&unused) : nullptr);
        monitor->delegate();  // every block queued so far has run
        EXPECT_EQ(endedOn, std::this_thread::get_id());
        // Lets the replacement go before the next pass, and the delegate() call after it again
        // waits for the queued blocks.
        monitor->setDelegate(nullptr);
        monitor->delegate();
    }
}

TEST_F(ActiveViewMonitorTest, AUnitDescribesTheLastSampleAndWhatTheDelegateAnswers) {
    auto monitor = DVAActiveViewMonitor::createWithViewAdFormatActiveViewConfiguration(view_, "interstitial_mb", std::nullopt);
    ASSERT_TRUE(monitor);
    auto delegate = std::make_shared<AnsweringDelegate>();
    delegate->mraid = true;
    delegate->identifier = 42;
    monitor->setDelegate(delegate);
    monitor->sample();
    ASSERT_EQ(delegate->units.size(), 1u) << "told synchronously, with the sample just taken";
    // Refers into the delegate's vector, so it must not be read once a further sample() has
    // appended a unit.
    const Dictionary& unit = delegate->units[0];
    EXPECT_EQ(unit.get("adBox"), Value(DVAActiveViewBoxFromRect(Rect(0, 170, 320, 50)))) << "not clipped";
    // Ends at 200, the container's lower edge, which leaves 30 points of height, while adBox above
    // keeps all 50.
    EXPECT_EQ(unit.get("globalVisibleBox"), Value(DVAActiveViewBoxFromRect(Rect(0, 170, 320, 30))));
    EXPECT_EQ(unit.get("viewBox"), Value(DVAActiveViewBoxFromRect(Rect(0, 0, 320, 480))));
    // The flags are the strings "1" and "0", not booleans, so the comparison is with a string
    // value.
    EXPECT_EQ(unit.get("isVisible"), Value("1"));
    EXPECT_EQ(unit.get("isSubViewOfVisibleWindow"), Value("1"));
    EXPECT_EQ(unit.get("ad_type_mraid"), Value("1"));
    EXPECT_EQ(unit.get("hashCode").integerValue(), 42);
    EXPECT_EQ(unit.get("adFormat"), Value("interstitial_mb"));
    EXPECT_FALSE(unit.contains("activeViewJSON")) << "no configuration, no key";
    EXPECT_EQ(unit.get("screenOrientation").integerValue(), 1);
    // A box holds edges, not sizes: bottom is 20 + 40 = 60 and right is 10 + 30 = 40.
    EXPECT_EQ(DVAActiveViewBoxFromRect(Rect(10, 20, 30, 40)),
              (Dictionary{{"top", 20.0}, {"bottom", 60.0}, {"left", 10.0}, {"right", 40.0}}));

    // The last unit carries the marker right after "hashCode".
    Dictionary last = *monitor->activeViewStateWithUnloadedFlag(true).get("units").asArray()->front().asDictionary();
    // The order of the keys is under test here, so they are collected by iterating; looking them
    // up by name would not show it.
    std::vector<std::string> keys;
    for (const auto& entry : last) keys.push_back(entry.first);
    auto at = std::find(keys.begin(), keys.end(), "doneReasonCode");
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(*(at - 1), "hashCode");
    EXPECT_EQ(*(at + 1), "appMuted");
    EXPECT_EQ(last.get("doneReasonCode"), Value("u"));

    // A delegate that does not answer counts as "0" and 0.
    delegate->mraid.reset();
    delegate->identifier.reset();
    monitor->sample();
    ASSERT_EQ(delegate->units.size(), 2u);
    EXPECT_EQ(delegate->units[1].get("ad_type_mraid"), Value("0"));
    EXPECT_EQ(delegate->units[1].get("hashCode").integerValue(), 0);
}

TEST_F(ActiveViewMonitorTest, InTheBackgroundOrOutOfTheWindowNothingCountsAsVisible) {
    auto monitor = DVAActiveViewMonitor::createWithViewAdFormatActiveViewConfiguration(
        view_, "banner_mb", Dictionary{{"k", "v"}});
    auto delegate = std::make_shared<AnsweringDelegate>();
    monitor->setDelegate(delegate);
    auto application = platform::Application::sharedApplication();
    application->enterBackground();
    monitor->sample();
    // Brought back before any expectation, so a fatal failure cannot leave the shared application
    // in the background for the tests that follow.
    application->enterForeground();
    ASSERT_EQ(delegate->units.size(), 1u);
    EXPECT_EQ(delegate->units[0].get("isVisible"), Value("0"));
    EXPECT_EQ(delegate->units[0].get("isSubViewOfVisibleWindow"), Value("0"));
    EXPECT_EQ(delegate->units[0].get("globalVisibleBox"), Value(DVAActiveViewBoxFromRect(Rect::zero())));
    // The configuration given at creation comes back unchanged in the unit, here even while
    // nothing is visible.
    EXPECT_EQ(delegate->units[0].get("activeViewJSON"), Value(Dictionary{{"k", "v"}}));

    view_->removeFromSuperview();
    // The application is in the foreground again, so the "0" and the empty viewBox come from the
    // missing window alone.
    monitor->sample();
    ASSERT_EQ(delegate->units.size(), 2u);
    EXPECT_EQ(delegate->units[1].get("viewBox"), Value(DVAActiveViewBoxFromRect(Rect::zero())));
    EXPECT_EQ(delegate->units[1].get("isSubViewOfVisibleWindow"), Value("0"));

    // A view that is gone: every box of the view is zero, and the unit is still built.
    view_.reset();
    // Out of its container and released by the test, the view has no owner left. The zero adBox
    // shows that the monitor does not keep it alive.
    monitor->sample();
    ASSERT_EQ(delegate->units.size(), 3u);
    EXPECT_EQ(delegate->units[2].get("adBox"), Value(DVAActiveViewBoxFromRect(Rect::zero())));
    // A view that goes away later is tolerated, but a monitor cannot be created without one.
    EXPECT_FALSE(DVAActiveViewMonitor::createWithViewAdFormatActiveViewConfiguration(nullptr, "banner_mb", std::nullopt));
}

TEST_F(ActiveViewMonitorTest, TheReporterStartsAndStopsItsObserverAsTheAdPageAsks) {
    auto adView = DVAAdView::create(Rect(0, 0, 320, 50));
    auto observer = std::make_shared<Observer>();
    adView->activeViewReporter()->setObserver(observer);
    auto handler = DVAActiveViewZMSGHandler::create();
    auto untracks = std::make_shared<UntrackDelegate>();
    handler->setDelegate(untracks);
    // Captures adView by reference and reads it at each call, so it is of use only until the ad
    // view is reset below.
    auto message = [&](const std::string& name, Dictionary parameters = {}) {
        EXPECT_TRUE(handler->handleNotificationAdView(DVANotification::createWithNameParameters(name, parameters), adView));
    };

    // A refused start leaves the reporter idle; an untrack then names a page measurement.
    observer->accept = false;
    message("trackActiveViewUnit");
    EXPECT_FALSE(adView->activeViewReporter()->reporting());
    message("untrackActiveViewUnit", {{"hashCode", "7"}});
    // The page sends the identifier as the text "7" and the delegate receives it as a number.
    EXPECT_EQ(untracks->untracked, std::vector<std::uint64_t>{7});
    // A start that was refused must not be followed by a stop, since the observer never began.
    EXPECT_TRUE(observer->stopped.empty());

    observer->accept = true;
    message("trackActiveViewUnit");
    EXPECT_TRUE(adView->activeViewReporter()->reporting());
    message("untrackActiveViewUnit", {{"hashCode", "8"}});
    EXPECT_FALSE(adView->activeViewReporter()->reporting());
    // Two entries although only one start was accepted: the refused attempt also asked the
    // observer, with the same receiver, 2.
    EXPECT_EQ(observer->started, (std::vector<std::uint32_t>{2, 2}));
    EXPECT_EQ(observer->stopped, std::vector<std::uint32_t>{2});
    EXPECT_EQ(untracks->untracked, std::vector<std::uint64_t>{7}) << "the ad page's own measurement took it";
    // Untracked twice: the second is no stop of the ad page's measurement.
    message("untrackActiveViewUnit");
    EXPECT_EQ(observer->stopped, std::vector<std::uint32_t>{2});

    // An ad view that goes away while its page measures stops on a later main-queue turn.
    message("trackActiveViewUnit");
    adView.reset();
    // Still one right after the reset: the stop is not delivered from within the ad view's
    // destruction, so an observer has to expect it after the ad view is gone.
    EXPECT_EQ(observer->stopped.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return observer->stopped.size() == 2; }));
    EXPECT_EQ(observer->stopped.back(), 2u);
}

} // namespace
