/*
 * Checks the parameter dictionary that DVADevice's parameters() returns, by key, by value and by
 * order. A test first puts the platform's shared objects (device, screen, audio session, carrier,
 * user defaults) into a known state, then gets a device for a chosen system version and reads the
 * dictionary. The order matters because the device caches its static values: state they are built
 * from has to be in place before cachedDevice() or readyDevice() is called. What changes later
 * needs an update call before it is read.
 */
#include "DeviceTestSupport.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/services/AdvertisingIdentifierManager.h"
#include "platform/services/AudioSession.h"
#include "platform/services/LanguagePreferences.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/TelephonyNetworkInfo.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/startup/DVAMobileAds.h"

#include <sys/utsname.h>

using namespace platform;
using devicetest::cachedDevice;
using platform::testing::runMainUntil;

namespace {

// A phone with every optional source present.
void configureFullDevice(const char* model, UserInterfaceIdiom idiom, bool tracking) {
    devicetest::installMainBundle(devicetest::standardInfo());
    auto device = Device::currentDevice();
    device->setModel(model);
    device->setUserInterfaceIdiom(idiom);
    // The first language alone shows up in "hl", in lower case: "de-DE" becomes "de-de".
    LanguagePreferences::setPreferredLanguages(std::vector<std::string>{"de-DE", "en"});
    TelephonyNetworkInfo::setRadioAccessTechnology(kRadioAccessTechnologyLTE);
    TelephonyNetworkInfo::setSubscriberCellularProvider(std::make_shared<Carrier>("262", "01"));
    // One half has an exact binary form, so the text expected later is plainly "0.5".
    AudioSession::sharedInstance()->setOutputVolume(0.5f);
    AudioSession::sharedInstance()->setSecondaryAudioShouldBeSilencedHint(true);
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingIdentifier("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingTrackingEnabled(tracking);
    // The identifier is sent with this switch on; a device without it has no "pii" entry, as the
    // minimal test shows.
    UserDefaults::standard()->setBoolForKey(true, kDVAIdentifierInAdRequestKey);
    Window::create()->makeKeyAndVisible();
}

// Gets a device whose carrier values have arrived. The country code does not have to be there
// after one update, so the main loop runs and the update is asked for again until the code is
// present. Systems before 7.0.0 skip the wait, since no carrier values come there and it would run
// into its time limit.
std::shared_ptr<DVADevice> readyDevice(const char* version) {
    auto device = cachedDevice(version);
    if (device->isOSAtLeastMajorMinorPatch(7, 0, 0)) {
        EXPECT_TRUE(runMainUntil([&] {
            device->updateMobileCarrierInformation();
            return device->mobileCountryCode().has_value();
        }));
    }
    return device;
}

// Reads the hardware name from the system the test runs on, so the value expected for "submodel"
// holds on whatever host that is.
std::string machine() {
    struct utsname name {};
    ::uname(&name);
    return name.machine;
}

// The order is part of the expectation: it is compared as a vector, so a key that is moved,
// missing or added fails the test.
const std::vector<std::string> kAllKeysOfAPhoneOnlyAppOnATablet = {
    "ios_ipadc", "ios_metadata", "ios_info_plist", "ios_base_sdk", "app_name", "platform", "submodel", "hl",
    "ios_audio_ports", "ios_output_volume", "is_other_audio_playing", "should_silence_audio", "u_so", "u_sso",
    "u_mwsso", "ios_radio", "ios_radio_last", "cellular_country_code", "cellular_network_code", "u_sd", "u_w", "u_h",
    "ios_key_window_w", "ios_key_window_h", "cap_bs", "ios_app_volume", "ios_app_muted", "cap_noiap", "pii"};

} // namespace

TEST(DeviceParameters, PhoneOnlyAppOnATabletHasEveryKeyInOrder) {
    // A tablet model with the phone idiom is what brings in "ios_ipadc"; the tablet idiom in the
    // next test leaves it out.
    configureFullDevice("iPad", UserInterfaceIdiom::Phone, true);
    auto p = readyDevice("9.3")->parameters();
    EXPECT_EQ(p.keys(), kAllKeysOfAPhoneOnlyAppOnATablet);
    // Holds each key's value except that of "ios_info_plist", which is checked by itself after the
    // loop.
    const std::pair<const char*, Value> expected[] = {
        {"ios_ipadc", "1"},
        {"ios_metadata", Dictionary{}},
        {"ios_base_sdk", "9.3"},
        {"app_name", "4.2.iphone.com.example.lens"},
        {"platform", "iPad"},
        {"submodel", machine()},
        {"hl", "de-de"},
        {"ios_audio_ports", Array{"zma_bis"}},
        {"ios_output_volume", "0.5"},
        {"is_other_audio_playing", 0},
        {"should_silence_audio", 1},
        {"u_so", "p"},
        {"u_sso", "any"},
        {"u_mwsso", "any"},
        {"ios_radio", kRadioAccessTechnologyLTE},
        {"ios_radio_last", kRadioAccessTechnologyLTE},
        {"cellular_country_code", "262"},
        {"cellular_network_code", "01"},
        {"u_sd", "2"},
        {"u_w", "320"},
        {"u_h", "568"},
        {"ios_key_window_w", "320"},
        {"ios_key_window_h", "568"},
        {"cap_bs", 1},
        {"ios_app_volume", 1.0},
        {"ios_app_muted", "0"},
        {"cap_noiap", "0"},
        {"pii", Dictionary{{"rdid", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"is_lat", "0"}, {"idtype", "idfa"}}},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(p.get(key), value) << key << ": " << p.get(key).description();
    EXPECT_TRUE(p.get("ios_info_plist").isDictionary());
    EXPECT_EQ(p.get("ios_info_plist")["CFBundleVersion"], Value("4.2"));
    // Pins the type as well as the value 0 compared in the table: the entry has to be an integer.
    EXPECT_TRUE(p.get("is_other_audio_playing").isInteger());
    // The order inside "pii" is pinned too, apart from the contents compared in the table.
    EXPECT_EQ(p.get("pii").asDictionary()->keys(), (std::vector<std::string>{"rdid", "is_lat", "idtype"}));
}

TEST(DeviceParameters, TabletWithoutTrackingOnOS7) {
    configureFullDevice("iPad", UserInterfaceIdiom::Pad, false);
    // With no scheme that can be opened, the store's scheme is missing too, and "cap_bs" has to
    // go.
    Application::sharedApplication()->setOpenableSchemes({});
    PaymentQueue::setCanMakePayments(false);
    // The device first: the mobile-ads object's audio-video manager asks it for the system version.
    auto device = readyDevice("7.1");
    // Above the top of the range on purpose: 1.5 has to come out as 1.0 below.
    DVAMobileAds::sharedInstance()->setApplicationVolume(1.5f);
    DVAMobileAds::sharedInstance()->setApplicationMuted(true);
    auto p = device->parameters();
    // Before OS 8: no silence hint, and no book store without the store's scheme.
    for (const char* absent : {"ios_ipadc", "ios_jb", "should_silence_audio", "cap_bs"})
        EXPECT_FALSE(p.contains(absent)) << absent;
    EXPECT_EQ(p.get("ios_radio"), Value(kRadioAccessTechnologyLTE));
    EXPECT_EQ(p.get("ios_app_volume"), Value(1.0));
    EXPECT_EQ(p.get("ios_app_muted"), Value("1"));
    EXPECT_EQ(p.get("cap_noiap"), Value("1"));
    // Tracking switched off turns "is_lat" to "1" but does not remove the identifier, which is
    // still expected in "rdid".
    EXPECT_EQ(p.get("pii")["is_lat"], Value("1"));
    EXPECT_EQ(p.get("pii")["rdid"], Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_EQ(p.get("u_mwsso"), Value("any"));
}

TEST(DeviceParameters, OS6HasNoRadioTechnology) {
    configureFullDevice("iPhone", UserInterfaceIdiom::Phone, true);
    auto device = cachedDevice("6.1");
    // The update is asked for explicitly, so the missing keys below are not just the result of
    // nobody asking.
    device->updateMobileCarrierInformation();
    auto p = device->parameters();
    for (const char* absent : {"ios_radio", "ios_radio_last", "cellular_country_code", "cellular_network_code",
                               "ios_ipadc", "should_silence_audio"})
        EXPECT_FALSE(p.contains(absent)) << absent;
    EXPECT_EQ(p.get("platform"), Value("iPhone"));
    EXPECT_EQ(p.get("u_sso"), Value("any"));  // the phone default: all but upside down
}

TEST(DeviceParameters, MinimalDeviceKeepsTheAlwaysKeys) {
    // No bundle values, no key window, no carrier, no identifier switch.
    Device::currentDevice()->setSystemVersion("9.3");
    // Takes the shared device directly instead of through cachedDevice(), so parameters() is read
    // before the static values exist.
    auto device = DVADevice::sharedInstance();
    auto p = device->parameters();
    // Before the static values are cached: nothing static is present, zero texts where always.
    EXPECT_FALSE(p.contains("ios_info_plist"));
    EXPECT_FALSE(p.contains("platform"));
    // The full form is version, "iphone" and bundle identifier, as in
    // "4.2.iphone.com.example.lens". Without a bundle the version goes together with its dot,
    // while the dot before the identifier stays.
    EXPECT_EQ(p.get("app_name"), Value("iphone."));
    EXPECT_EQ(p.get("u_w"), Value("0"));
    EXPECT_EQ(p.get("ios_key_window_w"), Value("0"));
    EXPECT_EQ(p.get("ios_output_volume"), Value("1"));
    EXPECT_FALSE(p.contains("ios_audio_ports"));
    EXPECT_FALSE(p.contains("pii"));
    for (const char* key : {"app_name", "ios_output_volume", "is_other_audio_playing", "u_so", "u_sd", "u_w", "u_h",
                            "ios_key_window_w", "ios_key_window_h", "ios_app_volume", "ios_app_muted", "cap_noiap"})
        EXPECT_TRUE(p.contains(key)) << key;
}

TEST(DeviceParameters, UpsideDownOnlyMaskGivesNoSupportedOrientation) {
    auto info = devicetest::standardInfo();
    // Upside down is the one orientation that yields no text. With nothing else in the mask both
    // keys are left out, not sent empty.
    info.set("UISupportedInterfaceOrientations", Array{"UIInterfaceOrientationPortraitUpsideDown"});
    devicetest::installMainBundle(info);
    auto p = cachedDevice("9.3")->parameters();
    EXPECT_FALSE(p.contains("u_sso"));
    EXPECT_FALSE(p.contains("u_mwsso"));
}

TEST(DeviceParameters, LandscapeOrientationAndKeyWindow) {
    Window::create()->makeKeyAndVisible();
    Screen::mainScreen()->setScale(3);
    auto device = cachedDevice("9.3");
    ASSERT_TRUE(Application::sharedApplication()->rotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight,
                                                                                 false));
    // The rotation came after the device was cached, so the changing values have to be refreshed
    // before they are read.
    device->updateDynamicParameters();
    auto p = device->parameters();
    EXPECT_EQ(p.get("u_so"), Value("l"));
    EXPECT_EQ(p.get("u_sd"), Value("3"));
    // Width and height keep their portrait values in landscape: 320 by 568, not 568 by 320. The
    // rotation shows in "u_so" alone.
    EXPECT_EQ(p.get("u_w"), Value("320"));
    EXPECT_EQ(p.get("ios_key_window_w"), Value("320"));
    EXPECT_EQ(p.get("ios_key_window_h"), Value("568"));
}
