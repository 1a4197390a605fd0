// The slot's audio part: the owner's word on audio category changes and the
// "volume" event for the ad's page.
#include "tests/sdk/foundation/DeviceTestSupport.h"
#include "tests/sdk/request/SlotTestSupport.h"

#include "platform/services/AudioSession.h"
#include "platform/ui/Device.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/web/DVAUIKitWebView.h"

namespace {

using namespace slottest;

// The app's volume and mute, and the phone's audio as the session reports
// it, as the scope found them, again as it ends: both are the process's, and
// the volume event is sent only for a change of them.
class AudioStateScope {
public:
    // The capturing is done by the default member initialisers below, so the object has to be made
    // ahead of a test's first setter: a scope made later would put the test's own values back.
    AudioStateScope() = default;
    AudioStateScope(const AudioStateScope&) = delete;
    AudioStateScope& operator=(const AudioStateScope&) = delete;
    // Runs on an early return from a failed ASSERT too, so a test that stops half-way leaves none
    // of its volume, mute, route or flags behind.
    ~AudioStateScope() {
        mobileAds_->setApplicationVolume(volume_);
        mobileAds_->setApplicationMuted(muted_);
        session_->setOutputVolume(outputVolume_);
        session_->setCurrentRouteOutputs(outputs_);
        session_->setOtherAudioPlaying(otherAudioPlaying_);
        session_->setSecondaryAudioShouldBeSilencedHint(silenceHint_);
    }

private:
    // The two shared instances stay declared first: members are initialised in declaration order,
    // and each value below is read through one of them.
    const std::shared_ptr<DVAMobileAds> mobileAds_ = DVAMobileAds::sharedInstance();
    const std::shared_ptr<platform::AudioSession> session_ = platform::AudioSession::sharedInstance();
    const float volume_ = mobileAds_->applicationVolume();
    const bool muted_ = mobileAds_->applicationMuted();
    const float outputVolume_ = session_->outputVolume();
    // Kept as an optional, so that having no route at all goes back as no route and not as an
    // empty list of ports.
    const std::optional<std::vector<platform::AudioSessionPortDescription>> outputs_ = session_->currentRouteOutputs();
    const bool otherAudioPlaying_ = session_->isOtherAudioPlaying();
    const bool silenceHint_ = session_->secondaryAudioShouldBeSilencedHint();
};

// An owner with a settable opinion: an empty answer stands for an owner that gives none, which is
// also how it starts out.
class CategoryOwner : public RecordingOwner {
public:
    std::optional<bool> slotShouldChangeAudioSessionCategoryTo(const DVASlotPtr&, const std::string& category) override {
        // The question is noted before the answer is given, so one that gets no opinion counts as
        // well.
        asked.push_back(category);
        return answer;
    }
    std::optional<bool> answer;
    std::vector<std::string> asked;
};

TEST_F(SlotTest, TheOwnerDecidesWhetherTheAudioCategoryMayChange) {
    auto owner = std::make_shared<CategoryOwner>();
    const auto& slot = this->slot();
    slot->setSlotDelegate(owner);
    // Only a plain false refuses the change; no opinion counts as consent, just like true.
    const struct {
        std::optional<bool> answer;
        bool expected;
    } rows[] = {{std::nullopt, true}, {true, true}, {false, false}};
    for (const auto& row : rows) {
        // The same owner serves all rows, so its list of questions grows by one with each.
        owner->answer = row.answer;
        EXPECT_EQ(slot->shouldChangeAudioSessionCategoryTo(platform::kAudioSessionCategoryPlayAndRecord), row.expected)
            << row.answer.value_or(-1);
    }
    // Three rows make three questions: a slot that kept the first answer would have asked once,
    // and one that asked twice a row would give six.
    EXPECT_EQ(owner->asked.size(), 3u);
    EXPECT_EQ(owner->asked.front(), platform::kAudioSessionCategoryPlayAndRecord);
    // With no owner to ask, the slot falls back to the same consent as for an owner without an
    // opinion.
    slot->setSlotDelegate({});
    EXPECT_TRUE(slot->shouldChangeAudioSessionCategoryTo(platform::kAudioSessionCategoryPlayAndRecord))
        << "without an owner";
}

TEST_F(SlotTest, TheVolumeEventCarriesTheAppsAndTheDevicesAudioState) {
    AudioStateScope audio;
    auto mobileAds = DVAMobileAds::sharedInstance();
    // Set above the range on purpose: 1.5 has to come out of the event as 1.0.
    mobileAds->setApplicationVolume(1.5f);
    mobileAds->setApplicationMuted(true);
    auto session = platform::AudioSession::sharedInstance();
    session->setOutputVolume(0.25f);
    session->setCurrentRouteOutputs(std::vector<platform::AudioSessionPortDescription>{
        {platform::kAudioSessionPortHeadphones, "Headphones"}, {platform::kAudioSessionPortBuiltInSpeaker, "Speaker"}});
    session->setOtherAudioPlaying(true);
    session->setSecondaryAudioShouldBeSilencedHint(true);
    auto device = DVADevice::sharedInstance();
    // Comes after the session's setters and before the event is read. The same order is kept for
    // the second event below and in the test without a route.
    device->updateDynamicParameters();

    const platform::Dictionary event = slot()->volumeNotificationUserInfo();
    EXPECT_DOUBLE_EQ(event.get("app_volume").doubleValue(), 1.0) << "clamped";
    // The type is checked apart from the text: the mute state travels as the string "1", while the
    // two flags further down travel as numbers.
    EXPECT_EQ(event.get("app_muted").type(), platform::Value::Type::String);
    EXPECT_EQ(event.get("app_muted").stringValue(), "1");
    EXPECT_DOUBLE_EQ(event.get("device_volume").doubleValue(), 0.25);
    // The expected codes come from the same conversion function, so this pins that each port is
    // converted and that the route's order is kept, not what the codes are.
    const platform::Array expectedPorts{DVAAudioPortCode(std::string(platform::kAudioSessionPortHeadphones)),
                                        DVAAudioPortCode(std::string(platform::kAudioSessionPortBuiltInSpeaker))};
    ASSERT_EQ(event.get("port_names").type(), platform::Value::Type::Array);
    EXPECT_EQ(event.get("port_names"), platform::Value(expectedPorts));
    EXPECT_EQ(event.get("is_other_audio_playing"), platform::Value(1));
    EXPECT_EQ(event.get("should_silence_audio"), platform::Value(1));
    // The six are the keys checked above; a key added to the event has to be added here too.
    EXPECT_EQ(event.size(), 6u);

    // The flags are turned back to show that false is sent as "0" or 0 and does not make its key
    // vanish.
    mobileAds->setApplicationMuted(false);
    session->setOtherAudioPlaying(false);
    session->setSecondaryAudioShouldBeSilencedHint(false);
    device->updateDynamicParameters();
    const platform::Dictionary quiet = slot()->volumeNotificationUserInfo();
    EXPECT_EQ(quiet.get("app_muted").stringValue(), "0");
    EXPECT_EQ(quiet.get("is_other_audio_playing"), platform::Value(0));
    EXPECT_EQ(quiet.get("should_silence_audio"), platform::Value(0));
}

// The page's value of the expression.
std::string pageValue(const std::shared_ptr<DVAAdView>& adView, const std::string& expression) {
    // A web view of another kind gives an empty string, which none of the comparisons below
    // accepts.
    auto view = std::dynamic_pointer_cast<DVAUIKitWebView>(adView->webView());
    // The expression is pasted in as the argument of String(), so a number or a boolean comes back
    // as text: a length of 1 reads "1", true reads "true".
    return view ? view->platformWebView()->stringByEvaluatingJavaScriptFromString("String(" + expression + ")") : "";
}

TEST_F(SlotTest, TheAdsPageHearsTheVolumeEventWhenTheAppsVolumeChanges) {
    AudioStateScope audio;
    const auto& adView = slot()->adView();
    ASSERT_TRUE(adView);
    // Checked up front, because otherwise pageValue would give empty strings and the waits below
    // would merely run out.
    ASSERT_TRUE(std::dynamic_pointer_cast<DVAUIKitWebView>(adView->webView()));
    adView->loadHTMLStringBaseURL("<html><body>ad</body></html>", platform::URL::create(server_->baseURL()));
    // Not loading could also be true of a view that has not begun, so the body's text is asked for
    // as well. The hook below lives in the page's window and would be lost with an earlier
    // document.
    ASSERT_TRUE(waitFor([&] { return !adView->isLoading() && pageValue(adView, "document.body.textContent") == "ad"; }));
    // The page keeps every message it receives.
    ASSERT_EQ(pageValue(adView, "(function(){ var previous = window.ZORO_ReceiveMessage; window.received = [];"
                                " window.ZORO_ReceiveMessage = function(name, info) {"
                                " window.received.push({name: name, info: info});"
                                " if (previous) return previous(name, info); }; return 'ready'; })()"),
              "ready");

    // One half is exact in a float, so the page reads "0.5" without stray digits.
    DVAMobileAds::sharedInstance()->setApplicationVolume(0.5f);
    // Kept as text and evaluated afresh at each use, so it sees messages that came in meanwhile;
    // the filter leaves out those with other names.
    const std::string volumeEvents = "window.received.filter(function(m){ return m.name === 'volume'; })";
    ASSERT_TRUE(waitFor([&] { return pageValue(adView, volumeEvents + ".length") == "1"; }));
    EXPECT_EQ(pageValue(adView, volumeEvents + "[0].info.app_volume"), "0.5");
    // The test has not touched the mute state yet, so "0" is the state it started with.
    EXPECT_EQ(pageValue(adView, volumeEvents + "[0].info.app_muted"), "0");
    // Asked inside the page, which shows that the ports arrive as a real JavaScript array and not
    // as its text.
    EXPECT_EQ(pageValue(adView, "Array.isArray(" + volumeEvents + "[0].info.port_names)"), "true");

    // A change of mute alone sends an event too; it is the second one, hence index 1 below.
    DVAMobileAds::sharedInstance()->setApplicationMuted(true);
    ASSERT_TRUE(waitFor([&] { return pageValue(adView, volumeEvents + ".length") == "2"; }));
    EXPECT_EQ(pageValue(adView, volumeEvents + "[1].info.app_muted"), "1");
}

// A system that gives no hint about silencing secondary audio (put back afterwards).
class HintlessSlotTest : public SlotTest {
protected:
    // The version is set before the base fixture's SetUp, so whatever that sets up already meets a
    // 7.1 system.
    void SetUp() override {
        devicetest::setSystemVersion("7.1");
        SlotTest::SetUp();
    }

private:
    // Members are built before SetUp runs, so both scopes exist before the version or the route is
    // changed; they are destroyed after TearDown, the audio state first.
    devicetest::SystemVersionRestorer systemVersion_;
    AudioStateScope audio_;  // its route is taken away
};

TEST_F(HintlessSlotTest, WithoutARouteOrAHintTheVolumeEventHasNoPortsAndNoSilenceKey) {
    auto device = DVADevice::sharedInstance();
    // Makes sure the pretended version has taken hold, 7.1 being below 8.0.0; without that the
    // missing key below would prove nothing.
    ASSERT_FALSE(device->isOSAtLeastMajorMinorPatch(8, 0, 0));
    platform::AudioSession::sharedInstance()->setCurrentRouteOutputs(std::nullopt);
    device->updateDynamicParameters();

    const platform::Dictionary event = slot()->volumeNotificationUserInfo();
    // A missing route still gives an array, only an empty one. The pointer is asserted next
    // because the line after it dereferences it.
    ASSERT_EQ(event.get("port_names").type(), platform::Value::Type::Array);
    ASSERT_TRUE(event.get("port_names").asArray());
    EXPECT_TRUE(event.get("port_names").asArray()->empty());
    // The key has to be absent altogether: a 0 would mean a hint that says no, as in the test
    // above.
    EXPECT_FALSE(event.contains("should_silence_audio"));
}

} // namespace
