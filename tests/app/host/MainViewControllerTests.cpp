/*
 * Drives the running controller through its buttons, its alert and its web page, and checks the
 * mode, camera, torch, use count, tap sounds and opened URLs that result. Most tests launch,
 * dismiss the first offer and then act, so the count stands at 1 before the first tap. Anything a
 * launch reads, such as the torch hardware or the main bundle, is changed before launch(). The web
 * page tests need a display and skip themselves without one; they poll the main loop because pages
 * load asynchronously.
 */
#include "AppTestSupport.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Window.h"

#include <filesystem>
#include <fstream>
#include <limits>

using namespace platform;

namespace {
// The one address expected from the alert, the store buttons and the link inside the local page.
const std::string kStore = "http://apps.store.example/app/orvalen/id900000001?mt=8";
}

TEST_F(AppTest, TheMirrorButtonOfTheMagnifierOpensTheMirrorAndCountsOneUse) {
    launch();
    dismissAlerts();
    ASSERT_TRUE(controller->camera()->isFlashOn());
    tap(controller->magnifierMirrorButton());  // wired to gotoMagnifier:
    EXPECT_EQ(controller->iFeature(), kModeMirror);
    EXPECT_EQ(shownCamera(), CaptureDevicePosition::Front);
    EXPECT_TRUE(controller->camera()->isFlashOn()) << "the mirror leaves the torch alone";
    // The launch counted one use and this button adds exactly one more.
    EXPECT_EQ(useCount(), 2);
    EXPECT_EQ(taps(), 1u);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(kLastViewKey), kModeMirror);
    EXPECT_EQ(controller->overlayView()->frame(), Rect(0, 568 - 90, 320, 90));
    EXPECT_TRUE(controller->overlayRightButton()->imageForState(ControlStateNormal)) << "magnifier.png";
}

// The launch leaves the count at 1 and the flashlight button makes it 2. The way back adds two and
// gives 4, whereas a quick action to the magnifier adds only one. Each tap still plays a single
// sound.
TEST_F(AppTest, TheMagnifierButtonOfTheFlashlightCountsTwoUses) {
    launch();
    dismissAlerts();
    tap(controller->magnifierFlashButton());
    ASSERT_EQ(controller->iFeature(), kModeFlashlight);
    ASSERT_EQ(useCount(), 2);
    tap(controller->flashMagnifierButton());
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    EXPECT_EQ(useCount(), 4);
    EXPECT_EQ(taps(), 2u);
}

TEST_F(AppTest, ZoomSegmentsScaleTheCameraViewByPowersOfTwo) {
    launch();
    dismissAlerts();
    // Jumping about, from 8 down to 1, then 4, then 2, would expose a zoom multiplied onto the
    // previous one instead of set afresh.
    for (long index : {3, 0, 2, 1}) {
        tapSegment(controller->magnifierSegmentedControl(), index);
        const double scale = double(1 << index);
        EXPECT_EQ(controller->cameraView()->transform(), AffineTransform(scale, 0, 0, scale, 0, 0)) << index;
    }
    // The magnifier's control was left at index 1, a scale of 2, so a scale of 1 here shows that
    // the two controls keep separate zooms.
    controller->showMirror();
    EXPECT_EQ(controller->cameraView()->transform().a, 1.0) << "the mirror applies its own control's zoom";
    tapSegment(controller->segmentedControl(), 3);
    EXPECT_EQ(controller->cameraView()->transform().a, 8.0);
}

TEST_F(AppTest, TheOfferAppearsAtEveryThirdCountedUse) {
    launch();
    std::vector<bool> shown{visibleAlerts() == 1};
    auto c = controller;
    // The path runs magnifier, flashlight, mirror, flashlight, mirror, flashlight, mirror. Each
    // button belongs to the mode the previous tap opened, so the order matters.
    const std::vector<ViewPtr> buttons{c->magnifierFlashButton(),   c->flashMirrorButton(), c->mirrorModeFlashButton(),
                                       c->flashMirrorButton(),      c->mirrorModeFlashButton(), c->flashMirrorButton()};
    for (const auto& button : buttons) {
        // Clears the previous offer, so that one visible alert afterwards means this very tap
        // raised it.
        dismissAlerts();
        tap(button);
        shown.push_back(visibleAlerts() == 1);
    }
    // Uses 0 (launch), then 1…6: the offer at 0, 3 and 6.
    EXPECT_EQ(shown, (std::vector<bool>{true, false, false, true, false, false, true}));
    // One use from the launch and one from each of the six taps.
    EXPECT_EQ(useCount(), 7);
}

TEST_F(AppTest, UnusualStoredCountsAreHandledSafely) {
    UserDefaults::standard()->setIntegerForKey(-3, kUseCountKey);
    launch();
    EXPECT_EQ(visibleAlerts(), 1u) << "-3 is a multiple of three";
    // Negative counts go up by one like the others, from -3 to -2.
    EXPECT_EQ(useCount(), -2);

    dismissAlerts();
    // Adding one to the largest 64-bit value would overflow, which is undefined for signed
    // integers in C++, so the count has to stay at the maximum.
    UserDefaults::standard()->setIntegerForKey(std::numeric_limits<std::int64_t>::max(), kUseCountKey);
    controller->askRemoveAds(0);
    EXPECT_EQ(useCount(), std::numeric_limits<std::int64_t>::max()) << "the counter does not wrap around";
}

TEST_F(AppTest, YesOpensTheStorePageAndLaterDoesNothing) {
    launch();
    auto app = Application::sharedApplication();
    ASSERT_TRUE(AlertView::visibleAlertViews().back()->tapButtonWithTitle("Later"));
    EXPECT_TRUE(app->openedURLs().empty());
    // After the launch the count is 1, which brings no offer; storing 3 makes the next call show
    // one.
    UserDefaults::standard()->setIntegerForKey(3, kUseCountKey);
    controller->askRemoveAds(0);
    ASSERT_TRUE(AlertView::visibleAlertViews().back()->tapButtonWithTitle("Yes"));
    EXPECT_EQ(app->openedURLs(), std::vector<std::string>{kStore});
}

TEST_F(AppTest, StoreButtonsOpenTheStorePageWithoutASound) {
    launch();
    dismissAlerts();
    tap(controller->magnifierStoreButton());
    // Each store button sits in its own mode's overlay, so the mode is switched before the tap.
    // The direct calls make no sound either, which keeps the total at zero.
    controller->showMirror();
    tap(controller->mirrorStoreButton());
    controller->showFlash();
    tap(controller->flashStoreButton());
    EXPECT_EQ(Application::sharedApplication()->openedURLs(), std::vector<std::string>(3, kStore));
    EXPECT_EQ(taps(), 0u);
}

TEST_F(AppTest, TorchButtonsSwitchTheTorchAndShowOffAsSelected) {
    launch();
    dismissAlerts();
    tap(controller->magnifierOnOffButton());
    EXPECT_FALSE(controller->camera()->isFlashOn());
    EXPECT_TRUE(controller->magnifierOnOffButton()->isSelected());
    // Leaves the magnifier with the torch off, so a lit torch afterwards is the work of the
    // flashlight mode and not left over.
    tap(controller->magnifierFlashButton());
    EXPECT_TRUE(controller->camera()->isFlashOn()) << "the flashlight turns the torch on";
    EXPECT_FALSE(controller->onOffButton()->isSelected());
    tap(controller->onOffButton());
    EXPECT_FALSE(controller->camera()->isFlashOn());
    EXPECT_TRUE(controller->onOffButton()->isSelected());
    tap(controller->onOffButton());
    EXPECT_TRUE(controller->camera()->isFlashOn());
    EXPECT_FALSE(controller->onOffButton()->isSelected());
    // Four taps, four sounds: the magnifier's torch button, the flashlight button and the
    // flashlight's torch button twice.
    EXPECT_EQ(taps(), 4u);
}

TEST_F(AppTest, APhoneWithoutATorchDisablesTheFlashlightButtons) {
    // Must come before launch(), which sets the torch and the enabled state of the buttons.
    rear()->setTorchPresent(false);
    launch();
    dismissAlerts();
    EXPECT_FALSE(controller->camera()->isFlashOn());
    EXPECT_FALSE(controller->magnifierFlashButton()->isEnabled());
    EXPECT_FALSE(controller->mirrorModeFlashButton()->isEnabled());
    EXPECT_FALSE(controller->magnifierOnOffButton()->isEnabled());
    // Calls the handler directly, because a tap on the disabled button might never reach it and
    // would prove nothing about the handler.
    controller->toggleMagnifierLight(nullptr);
    EXPECT_EQ(taps(), 0u) << "the magnifier's torch button does nothing at all";
    tap(controller->magnifierFlashButton());
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    // A capture device has to be locked before its torch can be changed, so zero requests means
    // the app never even tried.
    EXPECT_EQ(rear()->lockRequestCount(), 0);
}

TEST_F(AppTest, ALinkInTheLocalPageOpensOutsideTheAppAndThePageStays) {
    launch();
    dismissAlerts();
    auto page = controller->adWebView();
    if (!page) GTEST_SKIP() << "no display for the web engine";
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !page->isLoading(); }, 60));
    // Taken before the click, to compare with the address afterwards.
    const std::string url = page->core()->currentURL();
    EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("document.querySelector('a').getAttribute('href')"), kStore);
    page->stringByEvaluatingJavaScriptFromString("document.querySelector('a').click()");
    auto app = Application::sharedApplication();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !app->openedURLs().empty(); }, 60));
    EXPECT_EQ(app->openedURLs(), std::vector<std::string>{kStore});
    // Gives a navigation that was wrongly let through time to start before the address is
    // compared.
    platform::testing::spinMain(0.2);
    EXPECT_EQ(page->core()->currentURL(), url) << "the page stays";

    // A load that is not a tapped link is allowed to go on in the page and is not handed to the
    // system, so the list of opened URLs stays at one.
    URLRequest other(URL::create("file:///other.html"));
    EXPECT_EQ(controller->webViewShouldStartLoadWithRequestNavigationType(page, other, WebViewNavigationType::Other),
              std::optional<bool>(true));
    EXPECT_EQ(app->openedURLs().size(), 1u);
}

// The engine ends the local page's web process (a crash, or memory running
// short): the page is loaded again rather than left empty until the next
// opening of the magnifier.
TEST_F(AppTest, TheLocalPageComesBackAfterItsWebProcessEnded) {
    launch();
    dismissAlerts();
    // Moves away from the magnifier first, so the page cannot return merely because the magnifier
    // was opened again.
    tap(controller->magnifierFlashButton());
    ASSERT_EQ(controller->iFeature(), kModeFlashlight);
    auto page = controller->adWebView();
    if (!page) GTEST_SKIP() << "no display for the web engine";
    // Gives an empty string while the document has no link, so polling during a reload simply
    // fails to match and tries again.
    auto link = [&] {
        return page->stringByEvaluatingJavaScriptFromString(
            "document.querySelector('a') ? document.querySelector('a').getAttribute('href') : ''");
    };
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !page->isLoading() && link() == kStore; }, 60));
    // Without a process really ended, the wait below would pass on the untouched page.
    ASSERT_FALSE(platform::testing::killWebProcesses().empty());
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !page->isLoading() && link() == kStore; }, 60))
        << "the page is empty";
    EXPECT_EQ(controller->iFeature(), kModeFlashlight);
}

TEST_F(AppTest, MissingResourcesLeaveASilentAppWithAnEmptyPage) {
    const std::string bare = platform::testing::containerDirectory() + "/BareBundle.app";
    std::filesystem::create_directories(bare);
    std::filesystem::copy_file(std::string(KESTRANE_APP_BUNDLE_DIR) + "/Info.plist", bare + "/Info.plist",
                               std::filesystem::copy_options::overwrite_existing);  // an earlier run's copy
    // The file exists but holds no audio, so the failure comes from loading the sound and not from
    // finding it. The temporary stream closes at the end of the statement, so the text is on disk
    // before the launch.
    std::ofstream(bare + "/tap.aif") << "not a sound";
    Bundle::setMainBundlePath(bare);
    launch();
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    // Zero stands for no sound, and the tap further down must then change the mode in silence.
    EXPECT_EQ(controller->tapSoundId(), 0u);
    dismissAlerts();
    tap(controller->magnifierMirrorButton());
    EXPECT_EQ(controller->iFeature(), kModeMirror);
    EXPECT_EQ(taps(), 0u);
    // The bundle holds no images, so the button stays bare while the mode still opens.
    EXPECT_FALSE(controller->overlayRightButton()->imageForState(ControlStateNormal));
    const auto log = Log::messages();
    // A find result of 0 means the message starts with this text, not merely contains it.
    EXPECT_NE(std::find_if(log.begin(), log.end(),
                           [](const std::string& l) { return l.find("Tap sound unavailable") == 0; }),
              log.end());
}

// A local page damaged into bytes that are not UTF-8 is no page: the
// magnifier shows an empty one, as without the file.
TEST_F(AppTest, ALocalPageThatIsNotUTF8ShowsAsAnEmptyPage) {
    // A folder of its own, so files from the other bare bundle cannot mix in.
    const std::string bare = platform::testing::containerDirectory() + "/DamagedPageBundle.app";
    std::filesystem::create_directories(bare);
    std::filesystem::copy_file(std::string(KESTRANE_APP_BUNDLE_DIR) + "/Info.plist", bare + "/Info.plist",
                               std::filesystem::copy_options::overwrite_existing);
    // The bytes ff and fe occur nowhere in valid UTF-8. The readable paragraph before them must
    // not show either, since the file is rejected as a whole.
    std::ofstream(bare + "/mirrorad.html", std::ios::binary) << "<p>damaged</p>\xff\xfe";
    Bundle::setMainBundlePath(bare);
    launch();
    dismissAlerts();
    auto page = controller->adWebView();
    if (!page) GTEST_SKIP() << "no display for the web engine";
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return !page->isLoading(); }, 60));
    // An empty string comes back both for an empty body and for no body at all; text kept from the
    // damaged file would fail.
    EXPECT_EQ(page->stringByEvaluatingJavaScriptFromString("document.body ? document.body.innerHTML : ''"), "");
}
