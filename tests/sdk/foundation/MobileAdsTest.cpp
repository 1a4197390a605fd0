/*
 * Checks the application-wide ad settings reached through the shared DVAMobileAds object: volume
 * and mute with their change notification, the version comparison, and the background loading
 * switch. The volume test walks a table of setter calls in order, counting notifications and
 * reading the settings back after each. The object is shared across the process, so that test sets
 * its start values before it begins to observe.
 */
#include "platform/foundation/NotificationCenter.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/startup/DVAMobileAds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

TEST(DVAMobileAds, VolumeAndMuteChangesPostOneNotificationEach) {
    auto mobileAds = DVAMobileAds::sharedInstance();
    // From the start values, whatever earlier tests of the process set.
    mobileAds->setApplicationVolume(1.0f);
    mobileAds->setApplicationMuted(false);
    // Raw pointers suffice, as they are only compared with the shared object and never
    // dereferenced.
    std::vector<const platform::Object*> senders;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVAMobileAdsApplicationVolumeDidChangeNotification, nullptr, nullptr,
        [&](const platform::Notification& notification) {
            senders.push_back(notification.object.get());
            EXPECT_TRUE(notification.userInfo.empty());
        });

    struct Step {
        const char* name;
        void (*change)(DVAMobileAds&);
        bool posts;
        float volume;
        float clamped;
        bool muted;
    };
    // The order of rows matters: each starts from the state the previous one left, so "same value
    // again" posts nothing only because 1.5 was stored just before.
    const Step steps[] = {
        {"initial volume again", [](DVAMobileAds& m) { m.setApplicationVolume(1.0f); }, false, 1.0f, 1.0f, false},
        {"above one is stored as given", [](DVAMobileAds& m) { m.setApplicationVolume(1.5f); }, true, 1.5f, 1.0f, false},
        {"same value again", [](DVAMobileAds& m) { m.setApplicationVolume(1.5f); }, false, 1.5f, 1.0f, false},
        {"negative", [](DVAMobileAds& m) { m.setApplicationVolume(-0.5f); }, true, -0.5f, 0.0f, false},
        {"in range", [](DVAMobileAds& m) { m.setApplicationVolume(0.25f); }, true, 0.25f, 0.25f, false},
        // No volume: the stored one stays, so no reader meets a number JSON cannot carry.
        {"not a number", [](DVAMobileAds& m) { m.setApplicationVolume(std::nanf("")); }, false, 0.25f, 0.25f, false},
        {"infinite", [](DVAMobileAds& m) { m.setApplicationVolume(INFINITY); }, false, 0.25f, 0.25f, false},
        {"minus infinite", [](DVAMobileAds& m) { m.setApplicationVolume(-INFINITY); }, false, 0.25f, 0.25f, false},
        {"mute", [](DVAMobileAds& m) { m.setApplicationMuted(true); }, true, 0.25f, 0.25f, true},
        {"mute again", [](DVAMobileAds& m) { m.setApplicationMuted(true); }, false, 0.25f, 0.25f, true},
        {"unmute", [](DVAMobileAds& m) { m.setApplicationMuted(false); }, true, 0.25f, 0.25f, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        senders.clear();
        step.change(*mobileAds);
        // Read right after the change, so the observer must have run before the setter returned.
        EXPECT_EQ(senders.size(), step.posts ? 1u : 0u);
        if (!senders.empty()) {
            EXPECT_EQ(senders.front(), mobileAds.get());
        }
        // The stored volume keeps what was set, while the clamped one is held to 0 through 1: 1.5
        // reads back as 1.5 and 1.0, -0.5 as -0.5 and 0.0.
        EXPECT_EQ(mobileAds->applicationVolume(), step.volume);
        EXPECT_EQ(mobileAds->clampedApplicationVolume(), step.clamped);
        EXPECT_EQ(mobileAds->applicationMuted(), step.muted);
    }
    // The observer captures the local vector by reference, so it must be gone before the test
    // returns; a later notification would write to a dead object.
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
}

TEST(DVAMobileAds, SDKVersionTest) {
    struct Case {
        int major, minor, patch;
        bool atLeast;
    };
    // The rows bracket the version at 7.17.0. Parts count from the left: 6.99.99 passes because 6
    // is below 7, whatever follows, and negative parts simply compare as lower.
    const Case cases[] = {
        {7, 17, 0, true},  {6, 99, 99, true}, {7, 16, 99, true}, {0, 0, 0, true},   {-1, 50, 50, true},
        {7, 17, 1, false}, {8, 0, 0, false},  {7, 18, 0, false}, {7, 17, -1, true},
    };
    auto mobileAds = DVAMobileAds::sharedInstance();
    for (const Case& c : cases) {
        EXPECT_EQ(mobileAds->isSDKVersionAtLeastMajorMinorPatch(c.major, c.minor, c.patch), c.atLeast)
            << c.major << "." << c.minor << "." << c.patch;
    }
}

TEST(DVAMobileAds, EnableBackgroundAdLoadingReachesTheApplication) {
    // The switch must still be off here, or the check after the call would prove nothing. The test
    // leaves it on.
    EXPECT_FALSE(DVAApplication::sharedInstance()->backgroundLoadingEnabled());
    DVAMobileAds::enableBackgroundAdLoading();
    EXPECT_TRUE(DVAApplication::sharedInstance()->backgroundLoadingEnabled());
}
