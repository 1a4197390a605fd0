/*
 * Starts the app through the AppTest fixture and checks the state a launch leaves: the mode the
 * controller shows, the torch, the stored use count, the offer alert and how quick actions pick a
 * mode. Stored settings, the system version and the class registry are set before launch(), and
 * the controller is read after it. A launch on a fresh count raises the offer, so tests that go on
 * to act dismiss it first. The parameterised suites run one body over a table of system versions
 * or shortcut keys.
 */
#include "AppTestSupport.h"

#include "platform/foundation/PropertyList.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Window.h"

#include <fstream>
#include <sstream>

using namespace platform;

TEST_F(AppTest, FreshInstallOpensTheMagnifierWithTheTorchOnAndOffersThePaidEdition) {
    launch();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    EXPECT_FALSE(controller->bShowPicker());
    EXPECT_EQ(shownCamera(), CaptureDevicePosition::Back);
    EXPECT_TRUE(controller->camera()->isFlashOn());
    // Selected stands for torch off on this button, so a lit torch goes with an unselected one.
    EXPECT_FALSE(controller->magnifierOnOffButton()->isSelected());
    EXPECT_TRUE(controller->magnifierOverlayView()->window());
    // The bar fills the bottom 90 points of a 320 by 568 screen, so its top edge is at 478.
    EXPECT_EQ(controller->magnifierOverlayView()->frame(), Rect(0, 568 - 90, 320, 90));

    const auto alerts = AlertView::visibleAlertViews();
    // Has to be an ASSERT, since the checks below index alerts[0] and would read past an empty
    // list.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Remove ads");
    EXPECT_EQ(alerts[0]->message(), "Would you like to get the full Orvalen app without ads?");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(alerts[0]->cancelButtonIndex()), "Later");
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(alerts[0]->firstOtherButtonIndex()), "Yes");

    // The offer is decided on the count before it goes up: 0 is a multiple of three, so the alert
    // shows, and the launch then stores 1.
    EXPECT_EQ(useCount(), 1);
    EXPECT_EQ(UserDefaults::standard()->integerForKey(kLastViewKey), kModeMagnifier);
    EXPECT_EQ(taps(), 0u) << "opening the app plays no tap sound";
    auto app = Application::sharedApplication();
    EXPECT_EQ(app->keyWindow(), delegate->window());
    EXPECT_EQ(delegate->window()->rootViewController(), controller);
    EXPECT_EQ(controller->appDelegate(), delegate);
}

TEST_F(AppTest, UseCountIsSavedAndCarriesOnAfterARelaunch) {
    launch();
    ASSERT_EQ(useCount(), 1);
    // Reads the file itself rather than asking UserDefaults, so a count held only in memory would
    // fail here.
    std::ifstream file(UserDefaults::standard()->filePath(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    auto saved = plistParse(bytes.str());
    ASSERT_TRUE(saved && saved->asDictionary());
    EXPECT_EQ(saved->asDictionary()->get(kUseCountKey).integerValue(), 1);

    dismissAlerts();
    // The defaults are not reset in between, so this launch finds 1, makes no offer and stores 2.
    launch();  // the app starts again
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    EXPECT_EQ(useCount(), 2);
    EXPECT_EQ(visibleAlerts(), 0u) << "the second use is not a multiple of three";
}

// The remember switch, the last view and the start view all point to the mirror here, and the
// launch must still show the magnifier with the back camera.
TEST_F(AppTest, RememberedMirrorStillOpensTheMagnifier) {
    auto defaults = UserDefaults::standard();
    defaults->setBoolForKey(true, kRememberLastViewKey);
    defaults->setIntegerForKey(kModeMirror, kLastViewKey);
    defaults->setIntegerForKey(kModeMirror, kStartViewKey);
    launch();
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    EXPECT_EQ(shownCamera(), CaptureDevicePosition::Back);
}

struct OSCase {
    const char* version;
    bool quickActions;
};

class QuickActionOSTest : public AppTest, public ::testing::WithParamInterface<OSCase> {};

// Versions rank as decimal numbers: 8.89 lies below 8.9 and is refused, although comparing part by
// part would put 89 above 9. 10.3 must pass, which a plain text comparison would get wrong because
// "1" sorts before "8". An empty version counts as too old. The shortcut is then performed for
// real, so a refused version must leave the magnifier showing.
TEST_P(QuickActionOSTest, QuickActionsNeedOS89AndTheShortcutClass) {
    Device::currentDevice()->setSystemVersion(GetParam().version);
    EXPECT_EQ(KestraneAppDelegate::supportsQuickActions(), GetParam().quickActions);
    launch();
    dismissAlerts();
    Application::sharedApplication()->performShortcutItem(shortcut({kShortcutFlashlightKey}));
    EXPECT_EQ(controller->iFeature(), GetParam().quickActions ? kModeFlashlight : kModeMagnifier);
}

INSTANTIATE_TEST_SUITE_P(Versions, QuickActionOSTest,
                         ::testing::Values(OSCase{"8.9", true}, OSCase{"8.89", false}, OSCase{"9.0", true},
                                           OSCase{"8.4", false}, OSCase{"10.3", true}, OSCase{"", false}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a case
                             // name, so "8.9" becomes os_8_9. The prefix also gives the empty
                             // version a name, os_.
                             std::string name = std::string("os_") + info.param.version;
                             for (auto& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

TEST_F(AppTest, AMissingShortcutClassTurnsQuickActionsOffOnANewOS) {
    Device::currentDevice()->setSystemVersion("10.3");
    const auto shortcutClass = ClassRegistry::shared().classNamed(kShortcutItemClassName);
    // The entry is dereferenced at the end to register the class again, so the test must stop here
    // if there is none.
    ASSERT_TRUE(shortcutClass);
    ASSERT_TRUE(ClassRegistry::shared().removeClass(kShortcutItemClassName));
    EXPECT_FALSE(KestraneAppDelegate::supportsQuickActions());
    // The system version alone would allow the shortcut, so staying on the magnifier shows that
    // the class is checked at launch too.
    launch({{kApplicationLaunchOptionsShortcutItemKey, Value(shortcut({kShortcutMirrorKey}))}});
    EXPECT_EQ(controller->iFeature(), kModeMagnifier);
    ClassRegistry::shared().registerClass(*shortcutClass);  // the later tests of the process have it again
}

struct PrecedenceCase {
    std::vector<const char*> keys;
    int mode;  // -1: unchanged
};

class QuickActionPrecedenceTest : public AppTest, public ::testing::WithParamInterface<PrecedenceCase> {};

// The order of the keys in a case must not matter: magnifier, flashlight, mirror gives the
// flashlight. An item with no known key leaves the mode as it was.
TEST_P(QuickActionPrecedenceTest, FlashlightThenMagnifierThenMirror) {
    launch();
    dismissAlerts();
    controller->showMirror();  // start from a mode none of the cases keeps by accident
    // Both baselines are taken after the launch and showMirror(), so the checks below measure the
    // quick action alone.
    const auto before = useCount();
    const auto sounds = taps();
    Dictionary info;
    // The value "x" means nothing; a mode is chosen by which keys are present.
    for (const char* key : GetParam().keys) info.set(key, Value("x"));
    Application::sharedApplication()->performShortcutItem(
        std::make_shared<ApplicationShortcutItem>("t", "t", info));
    // A mode of -1 turns into the mirror, the mode set just before the shortcut.
    const int expected = GetParam().mode < 0 ? kModeMirror : GetParam().mode;
    EXPECT_EQ(controller->iFeature(), expected);
    EXPECT_EQ(taps(), sounds) << "quick actions play no tap sound";
    EXPECT_EQ(useCount(), before + (expected == kModeMagnifier ? 1 : 0))
        << "only opening the magnifier counts a use";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuickActionPrecedenceTest,
    ::testing::Values(PrecedenceCase{{"mirror", "flashlight"}, kModeFlashlight},
                      PrecedenceCase{{"mirror", "magnifier"}, kModeMagnifier},
                      PrecedenceCase{{"magnifier", "flashlight", "mirror"}, kModeFlashlight},
                      PrecedenceCase{{"flashlight"}, kModeFlashlight},
                      PrecedenceCase{{"mirror"}, kModeMirror},
                      PrecedenceCase{{}, -1},
                      PrecedenceCase{{"settings"}, -1}),
    [](const auto& info) {
        // Joins the keys with underscores, as in mirror_flashlight. The case without keys needs a
        // word of its own because GoogleTest rejects an empty name.
        std::string name;
        for (const char* key : info.param.keys) name += std::string(name.empty() ? "" : "_") + key;
        return name.empty() ? std::string("none") : name;
    });

TEST_F(AppTest, ALaunchQuickActionOpensTheMagnifierFirstThenItsMode) {
    launch({{kApplicationLaunchOptionsShortcutItemKey, Value(shortcut({kShortcutFlashlightKey}))}});
    EXPECT_EQ(controller->iFeature(), kModeFlashlight);
    // A flashlight shortcut adds no use by itself, so a count of 1 and the visible offer can only
    // come from the magnifier opening first.
    EXPECT_EQ(useCount(), 1) << "the magnifier opened (and counted) before the quick action";
    EXPECT_EQ(visibleAlerts(), 1u);
    EXPECT_TRUE(controller->camera()->isFlashOn());
    EXPECT_TRUE(controller->flashOverlayView()->window());
    EXPECT_FALSE(controller->magnifierOverlayView()->window());
}
