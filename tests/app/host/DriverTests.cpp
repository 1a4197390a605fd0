#include "AppTestSupport.h"

#include "../../sdk/net/PingTestSupport.h"
#include "app/AppDriver.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Screen.h"
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertController.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/render/DVAOpener.h"

#include <fstream>
#include <sstream>

using namespace platform;

TEST(ProgramOptions, ParsesFlagsAndRefusesBadOnes) {
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(parseProgramOptions({"--os", "10.3", "--no-front-camera", "--screen=375x667", "--script", "s.txt",
                                     "--launch-shortcut", "mirror,flashlight", "--resume-at", "4", "--earlier-problems", "2"},
                                    o, error))
        << error;
    EXPECT_EQ(o.osVersion, "10.3");
    EXPECT_TRUE(o.noFrontCamera);
    EXPECT_EQ(o.screenWidth, 375);
    EXPECT_EQ(o.screenHeight, 667);
    EXPECT_EQ(o.resumeAt, 4);
    EXPECT_EQ(o.earlierProblems, 2);
    ProgramOptions again;
    ASSERT_TRUE(parseProgramOptions(programArguments(o), again, error)) << error;
    EXPECT_EQ(programArguments(again), programArguments(o));

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--fly"}, {"--os"}, {"--screen", "wide"}, {"--screen", "10x10"},
          {"--screen", "375x"}, {"--resume-at", "-1"}, {"--resume-at", "x"}, {"--earlier-problems", "-2"}, {"--container="}, {"--help=yes"}}) {
        ProgramOptions ignored;
        error.clear();
        EXPECT_FALSE(parseProgramOptions(bad, ignored, error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
}

// A user whose language writes "1,5" gives and gets the numbers of the
// program's options and steps with a point, as anyone else.
TEST(AppDriverScript, NumbersAreReadWithAPointUnderAUserLocale) {
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    ProgramOptions o;
    std::string error;
    ASSERT_TRUE(parseProgramOptions({"--screen=375.5x667"}, o, error)) << error;
    EXPECT_EQ(o.screenWidth, 375.5);
    const auto arguments = programArguments(o);
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "375.5x667"), arguments.end());
    std::ostringstream out;
    AppDriver driver(ProgramOptions{}, out);
    EXPECT_EQ(driver.waitSeconds("wait 0.5"), 0.5) << out.str();
}

// A script's steps are its lines without the blanks around them (CRLF line
// ends, trailing spaces), its comments and blank lines left out.
TEST(AppDriverScript, StepsAreLinesWithoutTheBlanksAroundThem) {
    const std::string path = platform::testing::containerDirectory() + "/script-crlf.txt";
    {
        std::ofstream file(path, std::ios::binary);
        file << "# the tour\r\n\r\n  alert Later \r\n\ttap torch\t\r\n   \r\nwait 1\nzoom 2";
    }
    std::vector<std::string> steps;
    std::string error;
    ASSERT_TRUE(AppDriver::loadScript(path, steps, error)) << error;
    EXPECT_EQ(steps, (std::vector<std::string>{"alert Later", "tap torch", "wait 1", "zoom 2"}));
}

TEST_F(AppTest, DriverReportsStepsItCannotPlayAndGoesOn) {
    launch();
    std::ostringstream out;
    auto driver = std::make_shared<AppDriver>(ProgramOptions{}, out);
    struct Case {
        const char* step;
        bool ok;
        const char* says;
    } cases[] = {
        {"fly away", false, "unknown step \"fly away\""},
        {"tap onOff", false, "no button called \"onoff\""},
        {"zoom 4", false, "zoom wants a segment from 0 to 3, not \"4\""},
        {"zoom x", false, "not \"x\""},
        {"alert Maybe", false, "the alert has no button \"Maybe\" (buttons: Later, Yes)"},
        {"alert Later", true, "alert answered: \"Later\""},
        {"alert Later", false, "no alert is showing"},
        {"tap magnifier", false, "the magnifier screen has no magnifier button"},
        {"zoom 3", true, ""},
        {"tap torch", true, "sound: tap.aif"},
        {"wait 1.5", true, ""},
        {"wait soon", false, "wait wants a number of seconds from 0 to 3600, not \"soon\""},
        {"wait 7200", false, "not \"7200\""},
    };
    int index = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(driver->runStep(c.step), c.ok) << c.step;
        driver->report(++index, c.step);
        EXPECT_NE(out.str().find(c.says), std::string::npos) << c.step << "\n" << out.str();
    }
    EXPECT_EQ(driver->problemCount(), 9);
    EXPECT_EQ(driver->stateLine(), "mode: magnifier \u00b7 camera: rear \u00b7 torch: off \u00b7 zoom: 8\u00d7 \u00b7 UseCount: 1");
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
}

// The run is done only once the banner areas still loading after the last
// step are answered, or a minute after their loads, which is a problem; a
// wait that is none is one problem.
TEST_F(AppTest, TheRunEndsOnceTheBannersStillLoadingAreAnsweredOrTimedOut) {
    platform::testing::ManualClockScope clock;
    // Made before the launch, as the program makes it: it watches the areas' first loads.
    std::ostringstream out;
    auto driver = std::make_shared<AppDriver>(ProgramOptions{}, out);
    launch();
    dismissAlerts();
    // No server answers these areas' loads from now on.
    for (const auto& area : {controller->adMagnifierController(), controller->adMirrorController(),
                             controller->adFlashController()})
        endBannerArea(area);
    driver->setSteps({"wait soon"});
    const auto shown = controller->adMagnifierController();
    shown->adViewDidReceiveAd(shown->dovadeAd());
    const auto answered = controller->adMirrorController();
    const auto silent = controller->adFlashController();
    bool finished = false;
    driver->start([&] { finished = true; });
    const Seconds bound(platform::testing::kEventWaitSeconds);
    ASSERT_TRUE(clock.settle([&] { return out.str().find("[end] waiting") != std::string::npos; }, bound)) << out.str();
    EXPECT_EQ(out.str().find("done:"), std::string::npos) << out.str();

    answered->adViewDidReceiveAd(answered->dovadeAd());
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(Seconds(60)));
    ASSERT_TRUE(clock.settle([&] { return finished; }, bound)) << out.str();
    const std::string text = out.str();
    const auto end = text.find("[end] waiting");
    EXPECT_NE(text.find("banner (mirror): received", end), std::string::npos) << text;
    EXPECT_NE(text.find("problem: banner (flashlight): neither received nor failed within a minute of its load", end),
              std::string::npos)
        << text;
    const std::string badWait = "problem: wait wants a number of seconds from 0 to 3600, not \"soon\"";
    const auto wait = text.find(badWait);
    ASSERT_NE(wait, std::string::npos) << text;
    EXPECT_EQ(text.find(badWait, wait + badWait.size()), std::string::npos) << "reported once\n" << text;
    EXPECT_NE(text.find("done: 1 steps; 2 problems"), std::string::npos) << text;
    EXPECT_EQ(driver->problemCount(), 2);
}

TEST_F(AppTest, TheMagnifierScreenshotShowsTheRearPictureZoomed) {
    launch();
    dismissAlerts();
    auto redAt = [](const ImagePtr& shot, Point p) {
        auto c = shot->pixelColor(int(p.x * 2), int(p.y * 2));
        return c->red() > 0.6 && c->green() < 0.3 && c->blue() < 0.3;
    };
    // On the rear picture the target's inner ring (radius 12) is centred on the screen;
    // 8× brings it out to 96 points, off both axes of the cross.
    const Point centre{160, 284};
    const Point onRingAt8x{centre.x + 96 * std::sqrt(0.5), centre.y + 96 * std::sqrt(0.5)};
    auto shot = Screen::mainScreen()->snapshotKeyWindow();
    ASSERT_TRUE(shot);
    EXPECT_TRUE(redAt(shot, centre));
    EXPECT_FALSE(redAt(shot, onRingAt8x));
    tapSegment(controller->magnifierSegmentedControl(), 3);
    shot = Screen::mainScreen()->snapshotKeyWindow();
    EXPECT_TRUE(redAt(shot, onRingAt8x));

    std::ostringstream out;
    AppDriver driver(ProgramOptions{}, out);
    const std::string path = platform::testing::containerDirectory() + "/shots/magnifier.png";
    std::string error;
    ASSERT_TRUE(driver.saveScreenshot(path, error)) << error;
    auto saved = Image::fromFile(path);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->pixelWidth(), 640);
    EXPECT_TRUE(redAt(saved, onRingAt8x));
}

// What an ad's opener does outside the app reaches the program's timeline:
// the call confirmation as an alert the driver answers, then the URL the
// system was asked to open.
TEST_F(AppTest, TheTimelineShowsWhatAnAdOpensOutsideTheApp) {
    launch();
    dismissAlerts();
    std::ostringstream out;
    auto driver = std::make_shared<AppDriver>(ProgramOptions{}, out);
    auto opener = DVAOpener::create();
    opener->openApp(URL::create("tel:5550100"));
    driver->report(1, "an ad asks to call");
    EXPECT_NE(out.str().find("alert: \"\" \u2014 \"5550100\" [Cancel] [Call]"), std::string::npos) << out.str();
    EXPECT_TRUE(driver->runStep("alert Call"));
    ASSERT_TRUE(platform::testing::runMainUntil([] { return !Application::sharedApplication()->openedURLs().empty(); }));
    driver->report(2, "alert Call");
    EXPECT_NE(out.str().find("opened outside the app: tel:5550100"), std::string::npos) << out.str();
    EXPECT_EQ(driver->problemCount(), 0);
}

// An ad's alert() covers the app like the app's own alerts: the timeline
// notes it, the `alert` step answers it, and the ad's page goes on, and so
// does a page loaded meanwhile (the web process waited for the answer).
TEST_F(AppTest, TheAlertStepAnswersAnAdsAlertAndTheAdsGoOn) {
    launch();
    dismissAlerts();
    std::ostringstream out;
    auto driver = std::make_shared<AppDriver>(ProgramOptions{}, out);
    auto center = NotificationCenter::defaultCenter();
    int afterAlert = 0, secondLoaded = 0;
    std::vector<std::shared_ptr<DVAAdViewDelegate>> delegates;  // an ad view holds its delegate weakly
    auto makeAdView = [&](const std::string& script) {
        auto adView = DVAAdView::create({0, 0, 320, 50});
        delegates.push_back(DVAAdViewDelegate::create());
        adView->setDelegate(delegates.back());
        adView->setViewController(controller);
        adView->setTouched(true);
        controller->view()->addSubview(adView);
        adView->loadHTMLStringBaseURL("<html><body><script>" + script + "</script></body></html>",
                                      URL::create("https://ads.example/ad"));
        return adView;
    };
    auto first = makeAdView("setTimeout(function() { alert('Hello from the ad'); location.href = 'zmsg://ad/afterAlert?'; }, 0);");
    auto firstToken = center->addObserverForName("afterAlert", first.get(), nullptr,
                                                 [&](const Notification&) { ++afterAlert; });
    ASSERT_TRUE(platform::testing::runMainUntil([] {
        auto alert = AlertController::visibleAlertController();
        return alert && !alert->isBeingPresented();
    }));
    auto second = makeAdView("location.href = 'zmsg://ad/secondLoaded?';");
    auto secondToken = center->addObserverForName("secondLoaded", second.get(), nullptr,
                                                  [&](const Notification&) { ++secondLoaded; });
    driver->report(1, "an ad alerts");
    EXPECT_NE(out.str().find("\u2014 \"Hello from the ad\" [OK]"), std::string::npos) << out.str();
    EXPECT_EQ(afterAlert, 0);

    EXPECT_FALSE(driver->runStep("alert Later"));
    EXPECT_TRUE(driver->runStep("alert OK"));
    driver->report(2, "alert OK");
    EXPECT_NE(out.str().find("the alert has no button \"Later\" (buttons: OK)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("alert answered: \"OK\""), std::string::npos) << out.str();
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return afterAlert == 1 && secondLoaded == 1; }))
        << afterAlert << " " << secondLoaded;
    EXPECT_FALSE(AlertController::visibleAlertController());
    EXPECT_EQ(driver->problemCount(), 1);
    center->removeObserver(firstToken.get());
    center->removeObserver(secondToken.get());
    first->removeFromSuperview();
    second->removeFromSuperview();
}

// An alert can be answered only once it has come (the platform refuses to
// dismiss an alert during its presentation): a step played then says so and
// answers nothing, and the tour waits for the transition instead. Two alerts
// in a row, the second shown as the first goes, are both answered, each
// "answered" only once the platform took it, and none is left open.
TEST_F(AppTest, TheAlertStepWaitsForAnAlertsTransitionAndAnswersTwoInARow) {
    launch();
    dismissAlerts();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !controller->adWebView() || !controller->adWebView()->isLoading(); }));
    std::ostringstream out;
    auto driver = std::make_shared<AppDriver>(ProgramOptions{}, out);
    std::vector<std::string> answered;
    auto makeAlert = [&](const std::string& title, std::function<void()> then) {
        auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle(title, "", AlertControllerStyle::Alert);
        alert->addAction(AlertAction::actionWithTitleStyleHandler("OK", AlertActionStyle::Default,
                                                                  [&answered, title, then](const AlertActionPtr&) {
                                                                      answered.push_back(title);
                                                                      if (then) then();
                                                                  }));
        return alert;
    };
    auto second = makeAlert("Second", nullptr);
    auto first = makeAlert("First", [&] { controller->presentViewControllerAnimatedCompletion(second, true); });
    controller->presentViewControllerAnimatedCompletion(first, true);
    ASSERT_TRUE(first->isBeingPresented());

    EXPECT_FALSE(driver->runStep("alert OK"));
    driver->report(1, "alert OK");
    EXPECT_NE(out.str().find("the alert \"First\" is still being presented: not answered"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("alert answered"), std::string::npos) << out.str();

    driver->setSteps({"alert OK", "alert OK"});
    bool finished = false;
    driver->start([&] { finished = true; });
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return finished; })) << out.str();
    EXPECT_EQ(answered, (std::vector<std::string>{"First", "Second"})) << out.str();
    EXPECT_FALSE(AlertController::visibleAlertController());
    const std::string text = out.str();
    std::size_t answers = 0;
    for (auto at = text.find("alert answered: \"OK\""); at != std::string::npos; at = text.find("alert answered", at + 1))
        ++answers;
    EXPECT_EQ(answers, 2u) << text;
    EXPECT_EQ(driver->problemCount(), 1) << text;
}

// A purchase in the app's store reaches the timeline, and so does the
// conversion ping the SDK sends for it; steps it cannot play are problems.
TEST_F(AppTest, APurchaseStepBuysInTheStoreAndTheConversionIsPinged) {
    auto server = pingtest::startTrustedServer();
    ASSERT_TRUE(server);
    launch();
    dismissAlerts();
    ASSERT_TRUE(platform::testing::runMainUntil(
        [] { return DVAInAppPurchaseTransactionReporter::sharedInstance()->reportingEnabled(); }));
    std::ostringstream out;
    auto driver = std::make_shared<AppDriver>(ProgramOptions{}, out);
    driver->setPingSource([&server] {
        std::vector<std::string> lines;
        for (const auto& hit : server->hits(kDVAConversionPath)) lines.push_back(hit.path + "?" + hit.query);
        return lines;
    });
    const struct {
        const char* step;
        bool ok;
        const char* says;
    } cases[] = {
        {"purchase", false, "purchase wants a product"},
        {"purchase gems 0", false, "a quantity from 1 to 10, not \"0\""},
        {"purchase gems 2 -1", false, "a price such as 0.99, not \"-1\""},
        {"purchase gems 2 cheap", false, "not \"cheap\""},
        {"purchase gems 2 0.99", true, "store: bought 2 \u00d7 gems at 0.99 USD"},
    };
    int index = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(driver->runStep(c.step), c.ok) << c.step;
        if (c.ok) {
            ASSERT_TRUE(platform::testing::runMainUntil([&] { return server->hitCount(kDVAConversionPath) == 1; }, 60));
        }
        driver->report(++index, c.step);
        EXPECT_NE(out.str().find(c.says), std::string::npos) << c.step << "\n" << out.str();
    }
    EXPECT_EQ(driver->problemCount(), 4);
    EXPECT_NE(out.str().find("&price=0.99&quantity=2&"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("&sku=gems&"), std::string::npos) << out.str();
}
