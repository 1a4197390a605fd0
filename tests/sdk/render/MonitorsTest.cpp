// The view, impression and exposure monitors over real platform views in a
// window: what one sample finds (clipped, hidden, off the window, a single
// point, the application not active), repeated sampling on the manual clock,
// a view that goes away, impressions by definition (once), and exposure
// begin and end reported to the analytics bridge.
#include "../core/BridgeTestSupport.h"
#include "tests/sdk/telemetry/AnalyticsTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/core/DVAAdExposureMonitor.h"
#include "sdk/core/DVAImpressionMonitor.h"
#include "sdk/core/DVASDKCoreController.h"
#include "sdk/render/DVAViewMonitor.h"
#include "sdk/telemetry/DVAAnalytics.h"

#include <gtest/gtest.h>

#include <cmath>

#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using platform::Rect;

// Keeps each refresh as a pair of bounds and visibility, so a test can count the samples by the
// size of the vector and still see what an earlier one found after the monitor has moved on.
class RecordingViewMonitorDelegate : public DVAViewMonitorDelegate {
public:
    void viewMonitorDidRefresh(const std::shared_ptr<DVAViewMonitor>& monitor) override {
        // Read back inside the callback: the sample just taken.
        samples.push_back({monitor->monitoredViewVisibleBounds(), monitor->monitoredViewVisible()});
    }
    std::vector<std::pair<Rect, bool>> samples;
};

class RecordingImpressionDelegate : public DVAImpressionMonitorDelegate {
public:
    void impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>&) override { ++impressions; }
    int impressions = 0;
};

// Puts a real view tree on screen for each test. The container covers window y 100 to 200 and the
// view fills its lower half, so untouched the view shows at (0, 150, 320, 50) in window
// coordinates.
class MonitorsTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so it has to
        // be looked for here. After this early return clock_ stays null, which TearDown copes
        // with.
        if (IsSkipped() || HasFatalFailure()) return;
        auto application = platform::Application::sharedApplication();
        if (!application->hasLaunched()) application->launch();
        // Visibility is reported only for an active application, so the tests that expect a
        // visible view would fail for the wrong reason without this.
        ASSERT_EQ(application->applicationState(), platform::ApplicationState::Active);
        window_->makeKeyAndVisible();
        window_->addSubview(container_);
        container_->addSubview(view_);
        // Made last, when the views are already in the window. From here on sampling moves only
        // when a test advances the clock.
        clock_ = std::make_unique<platform::testing::ManualClockScope>();
    }
    void TearDown() override {
        // The manual clock ends before the base class tears down. Resetting an empty pointer does
        // nothing, so this also holds when SetUp returned early.
        clock_.reset();
        BridgeTest::TearDown();
    }

    // Moves the clock by one sampling interval and waits for the tick's sample.
    bool tick(const std::shared_ptr<RecordingViewMonitorDelegate>& delegate, double interval) {
        // Counted before the clock moves, so that a sample delivered during the advance itself is
        // not missed.
        const std::size_t before = delegate->samples.size();
        // The extra fifth carries the clock clearly past the due time without reaching a second
        // one: for an interval of 1.0 it moves 1.2 seconds.
        clock_->advance(platform::Seconds(interval * 1.2));
        return waitFor([&] { return delegate->samples.size() > before; });
    }

public:
    // Open to the arrangements of the table tests.
    std::shared_ptr<platform::Window> window_ = platform::Window::create(Rect(0, 0, 320, 480));
    std::shared_ptr<platform::View> container_ = platform::View::create(Rect(0, 100, 320, 100));
    std::shared_ptr<platform::View> view_ = platform::View::create(Rect(0, 50, 320, 50));
    std::unique_ptr<platform::testing::ManualClockScope> clock_;
};

TEST_F(MonitorsTest, OneSampleFindsTheVisiblePartInWindowCoordinates) {
    struct Case {
        const char* name;
        // Changes the tree after it is built and before the monitor exists. It takes the fixture
        // because the views are replaced for every case.
        std::function<void(MonitorsTest&)> arrange;
        Rect bounds;
    };
    // The expected bounds are the view's frame moved into the window and cut by what clips it.
    // Scrolled to y 70 in the container, the view spans window y 170 to 220; the container clips
    // at 200, which leaves 30 points. At (319, 99) only one point each way lies inside the 320 by
    // 100 container, giving (319, 199, 1, 1). With the container at y 600 the view starts at 650,
    // past the window's height of 480.
    const std::vector<Case> cases = {
        {"fully visible", [](MonitorsTest&) {}, Rect(0, 150, 320, 50)},
        {"partly scrolled out of a clipping superview",
         [](MonitorsTest& t) {
             t.container_->setClipsToBounds(true);
             t.view_->setFrame(Rect(0, 70, 320, 50));
         },
         Rect(0, 170, 320, 30)},
        {"a single point left inside the clip",
         [](MonitorsTest& t) {
             t.container_->setClipsToBounds(true);
             t.view_->setFrame(Rect(319, 99, 50, 50));
         },
         Rect(319, 199, 1, 1)},
        {"inside a hidden superview", [](MonitorsTest& t) { t.container_->setHidden(true); }, Rect::zero()},
        {"hidden itself", [](MonitorsTest& t) { t.view_->setHidden(true); }, Rect::zero()},
        {"off the window", [](MonitorsTest& t) { t.container_->removeFromSuperview(); }, Rect::zero()},
        {"below the window's bottom", [](MonitorsTest& t) { t.container_->setFrame(Rect(0, 600, 320, 100)); },
         Rect::zero()},
        {"in a hidden window", [](MonitorsTest& t) { t.window_->setHidden(true); }, Rect::zero()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, since the arrangements leave hidden flags, clipping and
        // moved frames behind that would spoil the next one.
        window_ = platform::Window::create(Rect(0, 0, 320, 480));
        window_->makeKeyAndVisible();
        container_ = platform::View::create(Rect(0, 100, 320, 100));
        view_ = platform::View::create(Rect(0, 50, 320, 50));
        window_->addSubview(container_);
        container_->addSubview(view_);
        c.arrange(*this);
        auto monitor = DVAViewMonitor::createWithView(view_);
        auto delegate = std::make_shared<RecordingViewMonitorDelegate>();
        monitor->setDelegate(delegate);
        // The view may well be on screen already, but visibility is the result of a sample and not
        // a live question to the view.
        EXPECT_FALSE(monitor->monitoredViewVisible()) << "visible before the first sample";
        monitor->sample();
        // There is no wait before this check: the delegate has to be called before sample()
        // returns. Being an assertion, it also guards the index into samples below.
        ASSERT_EQ(delegate->samples.size(), 1u) << "told synchronously on the main thread";
        EXPECT_EQ(delegate->samples[0].first, c.bounds);
        // Visibility follows from the bounds: a zero rectangle means not visible, while the
        // one-point case still counts as visible.
        EXPECT_EQ(delegate->samples[0].second, !(c.bounds == Rect::zero()));
        EXPECT_EQ(monitor->monitoredViewVisibleBounds(), c.bounds);
        EXPECT_FALSE(monitor->isMonitoring()) << "one sample starts no sampler";
    }
}

TEST_F(MonitorsTest, NoViewNoMonitorAndAnInactiveApplicationSeesNothing) {
    // A missing view gives a null monitor, so callers have to check the result before using it.
    EXPECT_FALSE(DVAViewMonitor::createWithView(nullptr));
    auto monitor = DVAViewMonitor::createWithView(view_);
    monitor->sample();
    EXPECT_TRUE(monitor->monitoredViewVisible());
    platform::Application::sharedApplication()->enterBackground();
    // No new sample is taken here. Visibility joins the last sample with the application's state
    // at the moment of the call, while the bounds below are the stored sample as it was.
    EXPECT_FALSE(monitor->monitoredViewVisible()) << "the last sample does not count in the background";
    EXPECT_EQ(monitor->monitoredViewVisibleBounds(), Rect(0, 150, 320, 50));
    // The application object is shared by the whole process, so it also has to be active again for
    // the tests that follow.
    platform::Application::sharedApplication()->enterForeground();
    EXPECT_TRUE(monitor->monitoredViewVisible());
}

TEST_F(MonitorsTest, SamplingRunsOnTheClockKeepsItsFirstIntervalAndStops) {
    auto monitor = DVAViewMonitor::createWithView(view_);
    auto delegate = std::make_shared<RecordingViewMonitorDelegate>();
    monitor->setDelegate(delegate);
    monitor->startMonitoringWithSamplingInterval(1.0);
    // Starting a monitor that already runs changes nothing; the interval stays 1.0 until it is
    // stopped and started again.
    monitor->startMonitoringWithSamplingInterval(5.0);
    EXPECT_TRUE(monitor->isMonitoring());
    EXPECT_DOUBLE_EQ(monitor->samplingInterval(), 1.0);
    // Turns the main loop without moving the clock, so a sample taken at the start would show up
    // here.
    platform::testing::spinMain();
    EXPECT_TRUE(delegate->samples.empty()) << "no sample before the first tick";
    ASSERT_TRUE(tick(delegate, 1.0));
    EXPECT_TRUE(delegate->samples.back().second);
    // The view scrolls away between ticks: the next sample says so.
    view_->setHidden(true);
    ASSERT_TRUE(tick(delegate, 1.0));
    EXPECT_FALSE(delegate->samples.back().second);

    monitor->stopMonitoring();
    EXPECT_FALSE(monitor->isMonitoring());
    const std::size_t stopped = delegate->samples.size();
    // Ten intervals of the stopped sampler, any of which would have added a sample.
    clock_->advance(10s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->samples.size(), stopped);
    EXPECT_EQ(monitor->monitoredViewVisibleBounds(), Rect::zero()) << "the last sample stays readable";

    // Started again, the new interval holds.
    monitor->startMonitoringWithSamplingInterval(3.0);
    EXPECT_DOUBLE_EQ(monitor->samplingInterval(), 3.0);
    // Two seconds would bring samples at the old interval of 1.0 but fall short of the new 3.0.
    clock_->advance(2.0s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->samples.size(), stopped);
    // The argument here is only the distance to move: 2.0 plus 1.2 makes 3.2 seconds since the
    // restart, just past the 3.0 interval.
    ASSERT_TRUE(tick(delegate, 1.0));
}

// An interval below the floor, or no number at all, samples at the floor:
// never on every turn of the main loop.
TEST_F(MonitorsTest, SamplingNeverRunsFasterThanTheFloor) {
    // Not a number needs its own row because every ordered comparison with it is false, so a plain
    // "less than the floor" check would let it through. The last row shows that an interval above
    // the floor is used as asked.
    const struct {
        double asked;
        double used;
    } rows[] = {{0, kDVAViewMonitorMinimumSamplingInterval},
                {-1, kDVAViewMonitorMinimumSamplingInterval},
                {1e-9, kDVAViewMonitorMinimumSamplingInterval},
                {std::nan(""), kDVAViewMonitorMinimumSamplingInterval},
                {kDVAViewMonitorMinimumSamplingInterval, kDVAViewMonitorMinimumSamplingInterval},
                {0.25, 0.25}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.asked);
        auto monitor = DVAViewMonitor::createWithView(view_);
        auto delegate = std::make_shared<RecordingViewMonitorDelegate>();
        monitor->setDelegate(delegate);
        monitor->startMonitoringWithSamplingInterval(row.asked);
        EXPECT_DOUBLE_EQ(monitor->samplingInterval(), row.used);
        // The clock stands still while the main loop turns, so a sampler that ran on every turn
        // would be caught here.
        platform::testing::spinMain(0.05);
        EXPECT_TRUE(delegate->samples.empty()) << "sampled before the clock moved";
        ASSERT_TRUE(tick(delegate, row.used));
        // The rows share one clock, so a sampler left running would go on ticking during the next
        // row.
        monitor->stopMonitoring();
    }
}

TEST_F(MonitorsTest, AViewThatGoesAwayGivesOneLastSampleAndSamplingStops) {
    auto monitor = DVAViewMonitor::createWithView(view_);
    auto delegate = std::make_shared<RecordingViewMonitorDelegate>();
    monitor->setDelegate(delegate);
    monitor->startMonitoringWithSamplingInterval(0.5);
    ASSERT_TRUE(tick(delegate, 0.5));
    EXPECT_TRUE(delegate->samples.back().second);
    // Both steps are needed to end the view: the container holds a reference to it as well as the
    // fixture.
    view_->removeFromSuperview();
    view_.reset();
    // The monitor does not keep its view alive; sampling an ad's view never prolongs its life.
    EXPECT_FALSE(monitor->monitoredView());
    // The loss is noticed at the next tick, not at once. That tick still tells the delegate, with
    // zero bounds and not visible, and then the monitor stops itself.
    ASSERT_TRUE(tick(delegate, 0.5));
    EXPECT_FALSE(delegate->samples.back().second);
    EXPECT_EQ(delegate->samples.back().first, Rect::zero());
    EXPECT_FALSE(monitor->isMonitoring());
    const std::size_t last = delegate->samples.size();
    clock_->advance(5s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->samples.size(), last);
}

TEST_F(MonitorsTest, AnImpressionIsMadeOnceByItsDefinition) {
    struct Case {
        const char* name;
        // A plain integer, so that a value outside the known definitions can be passed in.
        std::int32_t definition;
        bool viewVisible;
        bool withView;
        // Counted as soon as startMonitoring() returns, with the clock unmoved, so a 1 means the
        // impression was made synchronously.
        int impressionsAtStart;
        bool viewMonitorMade;
    };
    // "Ad loaded" counts even for a hidden view and makes no view monitor. "Visible" needs a view
    // to sample: with one on screen it reports at once, with a hidden one it waits, and with none
    // it can never report.
    const std::vector<Case> cases = {
        {"ad loaded", DVAImpressionMonitorDefinitionAdLoaded, false, true, 1, false},
        {"visible, already on screen", DVAImpressionMonitorDefinitionVisible, true, true, 1, true},
        {"visible, hidden at start", DVAImpressionMonitorDefinitionVisible, false, true, 0, true},
        {"visible, no view", DVAImpressionMonitorDefinitionVisible, true, false, 0, false},
        {"unknown definition", 7, true, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set both ways in every case, because the same view serves them all.
        view_->setHidden(!c.viewVisible);
        auto monitor = DVAImpressionMonitor::createWithViewImpressionDefinition(c.withView ? view_ : nullptr, c.definition);
        auto delegate = std::make_shared<RecordingImpressionDelegate>();
        monitor->setDelegate(delegate);
        monitor->startMonitoring();
        EXPECT_EQ(delegate->impressions, c.impressionsAtStart);
        EXPECT_EQ(monitor->viewMonitor() != nullptr, c.viewMonitorMade);
        // The "ad loaded" case also makes its impression at the start but has no view monitor to
        // look at.
        if (c.impressionsAtStart == 1 && monitor->viewMonitor()) {
            EXPECT_FALSE(monitor->viewMonitor()->isMonitoring()) << "a visible view needs no sampler";
            EXPECT_FALSE(monitor->viewMonitor()->delegate());
        }
    }
}

TEST_F(MonitorsTest, AHiddenAdMakesItsImpressionAtTheFirstVisibleSampleOnly) {
    view_->setHidden(true);
    auto monitor = DVAImpressionMonitor::createWithViewImpressionDefinition(view_, DVAImpressionMonitorDefinitionVisible);
    auto delegate = std::make_shared<RecordingImpressionDelegate>();
    monitor->setDelegate(delegate);
    monitor->startMonitoring();
    ASSERT_TRUE(monitor->viewMonitor());
    // Held here so that the checks after the impression look at the same object, whatever the
    // impression monitor returns by then.
    const auto viewMonitor = monitor->viewMonitor();
    EXPECT_TRUE(viewMonitor->isMonitoring());
    // Read from the core controller instead of written as a number, so the steps below follow
    // whatever interval is configured.
    const double interval = DVASDKCoreController::sharedInstance()->activeViewSamplingInterval();
    EXPECT_DOUBLE_EQ(viewMonitor->samplingInterval(), interval);

    // Hidden ticks make nothing.
    for (int i = 0; i < 3; ++i) {
        clock_->advance(platform::Seconds(interval * 1.2));
        platform::testing::spinMain(0.05);
    }
    EXPECT_EQ(delegate->impressions, 0);
    view_->setHidden(false);
    // With the three hidden steps this makes 4.8 intervals in all, so a fourth tick falls due and
    // finds the view visible.
    clock_->advance(platform::Seconds(interval * 1.2));
    ASSERT_TRUE(waitFor([&] { return delegate->impressions > 0; }));
    EXPECT_FALSE(viewMonitor->delegate()) << "unhooked after the impression";
    EXPECT_FALSE(viewMonitor->isMonitoring());
    // The view stays visible all this time, so a monitor still sampling would have the chance to
    // report a second impression.
    clock_->advance(10s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->impressions, 1);
}

TEST_F(MonitorsTest, AStoppedImpressionMonitorNeverReports) {
    view_->setHidden(true);
    auto monitor = DVAImpressionMonitor::createWithViewImpressionDefinition(view_, DVAImpressionMonitorDefinitionVisible);
    auto delegate = std::make_shared<RecordingImpressionDelegate>();
    monitor->setDelegate(delegate);
    monitor->startMonitoring();
    monitor->stopMonitoring();
    // Shown only after the stop: had sampling gone on, the next tick would have made the
    // impression.
    view_->setHidden(false);
    clock_->advance(5s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->impressions, 0);
    // Stopping keeps the view monitor in place and only ends its sampling.
    EXPECT_FALSE(monitor->viewMonitor()->isMonitoring());
}

// Adds the fake analytics framework, whose list of exposures holds one string for each begin or
// end in the order reported.
class ExposureMonitorTest : public MonitorsTest {
protected:
    void TearDown() override {
        // The switch is set through a free function and not held by the fixture, so it is turned
        // off here to keep it from reaching later tests.
        analyticstest::setAnalyticsEnabled(false);
        MonitorsTest::TearDown();
    }
    static void enableAnalytics(bool enabled) { analyticstest::setAnalyticsEnabled(enabled); }

    std::shared_ptr<analyticstest::FakeAnalyticsFramework> framework_ = analyticstest::analyticsFramework();
};

TEST_F(ExposureMonitorTest, EachTransitionReportsOneBeginOrEnd) {
    enableAnalytics(true);
    auto monitor = DVAAdExposureMonitor::createWithViewAdUnitID(view_, std::string("unit/1"));
    ASSERT_TRUE(monitor);
    // Samples on request stand for the ticks: visible, visible, hidden, visible, hidden.
    for (bool hidden : {false, false, true, false, true}) {
        view_->setHidden(hidden);
        monitor->viewMonitor()->sample();
    }
    // Five samples give four reports: the second visible sample repeats the first and changes
    // nothing.
    EXPECT_EQ(framework_->exposures,
              (std::vector<std::string>{"begin unit/1", "end unit/1", "begin unit/1", "end unit/1"}));
    // Finishing while visible ends the open exposure once; finishing again reports nothing.
    view_->setHidden(false);
    monitor->viewMonitor()->sample();
    monitor->finishMonitoring();
    monitor->finishMonitoring();
    // Four from the loop, a begin from the visible sample and an end from the first finish make
    // six; a seventh would mean the second finish reported again.
    EXPECT_EQ(framework_->exposures.size(), 6u);
    EXPECT_EQ(framework_->exposures.back(), "end unit/1");
    EXPECT_FALSE(monitor->adUnitExposureBegan());
}

TEST_F(ExposureMonitorTest, SamplingStartsOnlyWhenAskedAndFollowsTheClock) {
    enableAnalytics(true);
    auto monitor = DVAAdExposureMonitor::createWithViewAdUnitID(view_, std::string("unit/2"));
    ASSERT_TRUE(monitor);
    // Creating the exposure monitor makes its view monitor but leaves it idle, which is why the
    // test above could take its samples by hand.
    EXPECT_FALSE(monitor->viewMonitor()->isMonitoring());
    monitor->startMonitoring();
    ASSERT_TRUE(monitor->viewMonitor()->isMonitoring());
    EXPECT_DOUBLE_EQ(monitor->viewMonitor()->samplingInterval(),
                     DVASDKCoreController::sharedInstance()->activeViewSamplingInterval());
    clock_->advance(platform::Seconds(DVASDKCoreController::sharedInstance()->activeViewSamplingInterval() * 1.2));
    ASSERT_TRUE(waitFor([&] { return !framework_->exposures.empty(); }));
    EXPECT_EQ(framework_->exposures[0], "begin unit/2");
}

TEST_F(ExposureMonitorTest, RefusesMissingInputsAndAnAbsentBridge) {
    // The inputs are good in this first call, so only the absent bridge can be the reason for the
    // refusal. The next two each lack one input, and the last repeats the first call's arguments
    // with the bridge present.
    enableAnalytics(false);
    EXPECT_FALSE(DVAAdExposureMonitor::createWithViewAdUnitID(view_, std::string("unit")));
    enableAnalytics(true);
    EXPECT_FALSE(DVAAdExposureMonitor::createWithViewAdUnitID(nullptr, std::string("unit")));
    EXPECT_FALSE(DVAAdExposureMonitor::createWithViewAdUnitID(view_, std::nullopt));
    EXPECT_TRUE(DVAAdExposureMonitor::createWithViewAdUnitID(view_, std::string("unit")));
}

} // namespace
