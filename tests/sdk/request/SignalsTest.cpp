/*
 * Follows touches from the screen into the text that ad requests and clicks carry. Points enter a
 * six-slot ring, either directly or at the end of a touch seen by the gesture recognizer, and the
 * signal functions encode that ring together with version, network and identity data. A signal is
 * a key, an equals sign and a base64 payload of fields joined by "|", so the tests decode it and
 * compare fields by position. The ring and the started signal library are shared through free
 * functions, and the tests count from an empty ring and an unstarted library, so that state must
 * be fresh before each one.
 */
#include "tests/sdk/foundation/DeviceTestSupport.h"

#include "platform/foundation/Crypto.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Reachability.h"
#include "platform/services/AdvertisingIdentifierManager.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAGestureIdUtil.h"
#include "sdk/ad/DVAGestureRecognizer.h"
#include "sdk/ad/DVAGestureUtil.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/foundation/DVADevice.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace platform;

namespace {

// The payload fields of a "key=value" signal.
std::vector<std::string> payloadFields(const std::string& signal, const std::string& key) {
    const auto parts = components(signal, "=");
    EXPECT_EQ(parts.size(), 2u) << signal;
    // EXPECT_EQ lets the function go on after a mismatch, so this return is what keeps parts[1]
    // from being read out of range.
    if (parts.size() != 2) return {};
    EXPECT_EQ(parts[0], key);
    auto bytes = base64Decode(parts[1], Base64Alphabet::WebSafe);
    EXPECT_TRUE(bytes) << signal;
    if (!bytes) return {};
    return components(std::string(bytes->begin(), bytes->end()), "|");
}

using devicetest::setSystemVersion;

} // namespace

// Tests that change the simulated phone (its OS version, advertising
// identifier and tracking switch, network) put it back as they found it:
// later tests of the process load ads on the phone they expect (on an OS
// before 6 a slot's load never ends).
class PhoneStateTest : public ::testing::Test {
protected:
    // The OS version is not set back here; that is left to systemVersion_.
    void TearDown() override {
        auto manager = AdvertisingIdentifierManager::sharedManager();
        manager->setAdvertisingIdentifier(identifier_);
        manager->setAdvertisingTrackingEnabled(tracking_);
        Reachability::setNetworkFlags(networkFlags_);
    }

private:
    devicetest::SystemVersionRestorer systemVersion_;
    // These initializers run when the fixture is constructed, before the test body, so they hold
    // the values from before the test's own changes.
    const std::string identifier_ = AdvertisingIdentifierManager::sharedManager()->advertisingIdentifier();
    const bool tracking_ = AdvertisingIdentifierManager::sharedManager()->isAdvertisingTrackingEnabled();
    const std::uint32_t networkFlags_ = Reachability::networkFlags();
};
using Signals = PhoneStateTest;
using GestureIdUtil = PhoneStateTest;
using GestureUtil = PhoneStateTest;

// ---- Touch points ----

TEST(TouchPoints, RingOfSixWrapsAndKeepsTheLastSix) {
    // A duration of -1 means the point brings none, so lastDuration is still -1 at the end.
    for (int i = 1; i <= 7; ++i) DVARecordTouchPoint(i * 10, i * 100, -1);
    DVATouchPointBuffer buffer = DVATouchPointBufferSnapshot();
    // The count is a running total and is not capped at the ring's size.
    EXPECT_EQ(buffer.count, 7);
    // The index is the slot for the next point: 7 % 6 = 1.
    EXPECT_EQ(buffer.index, 1);
    EXPECT_EQ(buffer.x[0], 70);  // the first point was overwritten by the seventh
    EXPECT_EQ(buffer.y[0], 700);
    // Slots 1 to 5 still hold points 2 to 6, so slot 1 holds 20.
    for (int slot = 1; slot < 6; ++slot) EXPECT_EQ(buffer.x[slot], (slot + 1) * 10);
    EXPECT_EQ(buffer.lastDuration, -1);
}

TEST(TouchPoints, DurationOnlyAndUnchangedDuration) {
    DVARecordTouchPoint(5, 6, 80);
    DVARecordTouchPoint(-1, -1, 120);  // a touch message with only "td"
    DVATouchPointBuffer buffer = DVATouchPointBufferSnapshot();
    // The second call replaced the duration 80 with 120 but added no point, so neither the count
    // nor the index moved.
    EXPECT_EQ(buffer.count, 1);
    EXPECT_EQ(buffer.index, 1);
    EXPECT_EQ(buffer.lastDuration, 120);
    DVARecordTouchPoint(7, 8, -1);
    buffer = DVATouchPointBufferSnapshot();
    EXPECT_EQ(buffer.count, 2);
    EXPECT_EQ(buffer.lastDuration, 120);
    // Only both coordinates at -1 mean "no point".
    DVARecordTouchPoint(-1, 3, -1);
    EXPECT_EQ(DVATouchPointBufferSnapshot().count, 3);
}

// ---- The gesture recognizer ----

TEST(GestureRecognizer, KeepsTouchStatisticsAndNeverRecognizes) {
    // Time moves only through advance, which makes the duration exact: 0.25 s before the moves and
    // 0.25 s after them give 500 ms.
    platform::testing::ManualClockScope clock_;
    auto window = Window::create(Rect{{0, 0}, {320, 480}});
    // The origin is away from zero so that window and view coordinates differ: the touch ending at
    // (70, 90) in the window is (60, 70) in this view.
    auto adView = View::create(Rect{{10, 20}, {300, 250}});
    window->addSubview(adView);
    window->makeKeyAndVisible();
    auto recognizer = std::make_shared<DVAGestureRecognizer>();
    adView->addGestureRecognizer(recognizer);

    auto touch = window->touchDown({50, 60});
    clock_.advance(0.25s);
    window->touchMove(touch, {60, 70});
    window->touchMove(touch, {70, 90});
    clock_.advance(0.25s);
    window->touchUp(touch, {70, 90});
    // The pointer is read again after the second touch without being fetched anew, so it shows the
    // recognizer's live counters and not a copy.
    const std::int32_t* info = recognizer->gestureInfo();
    EXPECT_EQ(info[0], 1);  // ended
    EXPECT_EQ(info[1], 2);  // moves
    EXPECT_EQ(info[2], 1);  // begun
    EXPECT_EQ(info[3], 0);  // cancelled
    EXPECT_EQ(info[4], 500);  // duration in milliseconds
    // Entries 6 and 8 are sums over the two moves in window coordinates: 60 + 70 = 130 for x and
    // 70 + 90 = 160 for y. Entries 7 and 9 match the second move, which is both the last and the
    // largest.
    EXPECT_FLOAT_EQ(DVAGestureInfoFloat(info, 6), 130.0f);
    EXPECT_FLOAT_EQ(DVAGestureInfoFloat(info, 7), 70.0f);
    EXPECT_FLOAT_EQ(DVAGestureInfoFloat(info, 8), 160.0f);
    EXPECT_FLOAT_EQ(DVAGestureInfoFloat(info, 9), 90.0f);
    EXPECT_NE(recognizer->state(), GestureRecognizerState::Ended);
    // The end of the touch is recorded in the ad view's coordinates.
    DVATouchPointBuffer buffer = DVATouchPointBufferSnapshot();
    EXPECT_EQ(buffer.count, 1);
    EXPECT_EQ(buffer.x[0], 60);
    EXPECT_EQ(buffer.y[0], 70);
    EXPECT_EQ(buffer.lastDuration, 500);

    auto second = window->touchDown({100, 100});
    window->touchCancel(second);
    // Counters add up over touches: a cancelled touch raises begun to 2 and cancelled to 1, while
    // ended stays at 1.
    EXPECT_EQ(info[3], 1);
    EXPECT_EQ(info[0], 1);
    EXPECT_EQ(info[2], 2);
}

// ---- Signals ----

TEST_F(Signals, NothingBeforeStart) {
    std::string signal;
    // Until DVASignalsStart has run, both writers return 0 and leave the output string as it was.
    EXPECT_EQ(DVASignalsWriteRequestSignal(signal, true), 0);
    EXPECT_EQ(DVAClickSignalStringForAI("ai", signal), 0);
    EXPECT_EQ(signal, "");
}

TEST_F(Signals, RequestSignalEncodesVersionNetworkIdentityAndTouches) {
    setSystemVersion("9.3");
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingIdentifier("11111111-2222-3333-4444-555555555555");
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingTrackingEnabled(true);
    Reachability::setNetworkFlags(ReachabilityFlagReachable | ReachabilityFlagIsWWAN);
    DVASignalsStart("v1");
    // Only the first start counts; field 1 below is still "v1".
    DVASignalsStart("ignored");
    DVARecordTouchPoint(1, 2, 30);
    DVARecordTouchPoint(3, 4, -1);

    std::string signal;
    ASSERT_EQ(DVASignalsWriteRequestSignal(signal, true), 1);
    // The only equals sign is the one after the key, so the base64 text carries no padding and
    // splits cleanly into two parts.
    EXPECT_EQ(std::count(signal.begin(), signal.end(), '='), 1);
    const auto fields = payloadFields(signal, kDVARequestSignalKey);
    ASSERT_EQ(fields.size(), 10u);
    EXPECT_EQ(fields[0], "r");
    EXPECT_EQ(fields[1], "v1");
    // The network flags in hexadecimal without a prefix: 0x40000 for WWAN plus 0x2 for reachable.
    EXPECT_EQ(fields[2], "40002");
    EXPECT_EQ(fields[3], "4");
    EXPECT_EQ(fields[4], "0");
    // The identifier travels as its MD5 digest, not as plain text.
    EXPECT_EQ(fields[5], md5Hex("11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(fields[6], "0,0,0,0,0,0,0,0,0,0,0");
    EXPECT_EQ(fields[7], "2");
    EXPECT_EQ(fields[8], "1:2,3:4");
    // The second point came with -1, so the 30 of the first one stays.
    EXPECT_EQ(fields[9], "30");

    // The same inputs give the same text.
    std::string again;
    DVASignalsWriteRequestSignal(again, true);
    EXPECT_EQ(again, signal);

    // The flag, or an opt-out, keeps the identifier out.
    std::string withoutIdentifier;
    DVASignalsWriteRequestSignal(withoutIdentifier, false);
    // A left-out identifier becomes "-", which keeps the later fields at their positions.
    EXPECT_EQ(payloadFields(withoutIdentifier, kDVARequestSignalKey)[5], "-");
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingTrackingEnabled(false);
    std::string optedOut;
    DVASignalsWriteRequestSignal(optedOut, true);
    EXPECT_EQ(payloadFields(optedOut, kDVARequestSignalKey)[4], "1");
    EXPECT_EQ(payloadFields(optedOut, kDVARequestSignalKey)[5], "-");
}

TEST_F(Signals, ClickSignalIsBoundToTheAiValue) {
    DVASignalsStart("v2");
    // Eight points overfill the ring: points 6 and 7 replace 0 and 1 in slots 0 and 1, so the
    // oldest one left is in slot 2.
    for (int i = 0; i < 8; ++i) DVARecordTouchPoint(i, -i, -1);
    std::string a, b, empty;
    ASSERT_EQ(DVAClickSignalStringForAI("ai-one", a), 1);
    ASSERT_EQ(DVAClickSignalStringForAI("ai-two", b), 1);
    // An empty ai value gives no signal, even with the library started.
    EXPECT_EQ(DVAClickSignalStringForAI("", empty), 0);
    EXPECT_NE(a, b);
    const auto fields = payloadFields(a, kDVAClickSignalKey);
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[0], "c");
    EXPECT_EQ(fields[1], "v2");
    // The first 16 hex digits of the ai value's MD5 tie the signal to that one value.
    EXPECT_EQ(fields[2], md5Hex("ai-one").substr(0, 16));
    // The total of recorded points, although only six are listed in the next field.
    EXPECT_EQ(fields[4], "8");
    EXPECT_EQ(fields[5], "2:-2,3:-3,4:-4,5:-5,6:-6,7:-7");  // oldest first
    EXPECT_EQ(fields[6], "-1");
}

TEST_F(Signals, RequestSignalDictionaryStartsTheLibraryWithTheSDKVersion) {
    // Proves that the call below starts the library by itself.
    EXPECT_FALSE(DVASignalsStarted());
    auto signal = DVARequestSignalDictionary();
    ASSERT_TRUE(signal);
    ASSERT_EQ(signal->size(), 1u);
    const auto& [key, value] = *signal->begin();
    EXPECT_EQ(key, kDVARequestSignalKey);
    // The dictionary value is the payload alone, so the key and the equals sign are put back
    // before decoding.
    EXPECT_EQ(payloadFields(key + "=" + value.stringValue(), key)[1], DVARequest::sdkVersion());
    // The defaults' flag reaches the library: "0" keeps the identifier out.
    UserDefaults::standard()->setObjectForKey(Value("0"), kDVARequestSignalFlagKey);
    // The flag is read on each call, so it takes effect although the library is already running.
    auto flagged = DVARequestSignalDictionary();
    ASSERT_TRUE(flagged);
    EXPECT_EQ(payloadFields(std::string(kDVARequestSignalKey) + "=" + flagged->get(kDVARequestSignalKey).stringValue(),
                            kDVARequestSignalKey)[5],
              "-");
}

// ---- Identity and reachability ----

TEST_F(GestureIdUtil, AdvertisingIdentifierFromOS6) {
    setSystemVersion("6.0");
    auto manager = AdvertisingIdentifierManager::sharedManager();
    manager->setAdvertisingIdentifier("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    manager->setAdvertisingTrackingEnabled(false);
    auto util = DVAGestureIdUtil::sharedInstance();
    EXPECT_EQ(util, DVAGestureIdUtil::sharedInstance());
    // The opt-out does not hide the identifier here. It is reported separately by deviceOptedOut,
    // and the request signal is what leaves the identifier out.
    EXPECT_EQ(util->deviceIdentifier(), "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    EXPECT_EQ(util->deviceIdentifierType(), Value(4));
    EXPECT_TRUE(util->deviceOptedOut());
    EXPECT_EQ(util->osVersion(), DVADevice::sharedInstance()->systemVersion());
}

TEST_F(GestureIdUtil, StoredAppIdentifierBeforeOS6) {
    setSystemVersion("5.1.1");
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingTrackingEnabled(false);
    auto util = DVAGestureIdUtil::create();
    const std::string first = util->deviceIdentifier();
    // The length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(util->deviceIdentifier(), first);
    // The identifier is kept in the user defaults, under the key that this check reads.
    EXPECT_EQ(UserDefaults::standard()->stringForKey(kDVAGestureIdUtilAppIdKey), first);
    EXPECT_EQ(util->deviceIdentifierType(), Value(1));
    // Tracking is switched off above, yet before OS 6 that switch does not count as an opt-out.
    EXPECT_FALSE(util->deviceOptedOut());
    int major = 0, minor = 0, bugFix = 0;
    DVAGestureIdUtil::getOSMajorMinorBugFix(&major, &minor, &bugFix);
    // Folds 5, 1 and 1 into 511, so one comparison covers all three parts.
    EXPECT_EQ(major * 100 + minor * 10 + bugFix, 511);
}

TEST_F(GestureUtil, ReachabilityOfAnyNetwork) {
    Reachability::setNetworkFlags(ReachabilityFlagReachable);
    // Starts with a value the call must overwrite, so an untouched output would fail the
    // comparison.
    std::uint32_t flags = 0xdead;
    EXPECT_TRUE(DVAGestureGetReachabilityFlags(&flags));
    EXPECT_EQ(flags, static_cast<std::uint32_t>(ReachabilityFlagReachable));
    // A null output pointer is answered with false, even though the network is reachable.
    EXPECT_FALSE(DVAGestureGetReachabilityFlags(nullptr));
}
