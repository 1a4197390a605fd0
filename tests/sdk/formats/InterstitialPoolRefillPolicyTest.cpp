// The refill policies, with pools that count their fills: who is filled when.
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnDismissPolicy.h"
#include "sdk/formats/DVAInterstitialPoolRefillOnPopPolicy.h"
#include "sdk/formats/DVAInterstitialPoolRefillWhenIdlePolicy.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/request/DVASlot.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A pool that only counts the fills it is asked for.
class CountingPool : public DVAInterstitialPool {
public:
    // The constructor is private, which rules out std::make_shared, so the object is created with
    // new inside the class.
    static std::shared_ptr<CountingPool> create() { return std::shared_ptr<CountingPool>(new CountingPool()); }
    void fill() override { ++fills; }
    // Atomic, so that a fill arriving on another thread does not race with the test reading the
    // count.
    std::atomic<int> fills{0};

private:
    // Every counting pool has the same ad unit, so a policy that holds two of them must tell them
    // apart by object.
    CountingPool() : DVAInterstitialPool(DVARequest::request(), "unit/pool") {}
};

bool eventually(const std::function<bool()>& predicate) { return platform::testing::runMainUntil(predicate, 30.0); }

// A token object standing for a video player.
std::shared_ptr<platform::Object> player() { return std::make_shared<platform::Object>(); }

// Waits until every fill a group policy queued so far has reached the pools.
void drain(const std::shared_ptr<DVAInterstitialPoolGroupRefillPolicy>& policy) {
    // The returned counts are dropped; the calls are made because reading them waits for queued
    // work. Only the when-idle policy has a buffering count, hence the cast.
    if (auto idle = std::dynamic_pointer_cast<DVAInterstitialPoolRefillWhenIdlePolicy>(policy)) idle->bufferingVideoPlayerCount();
    policy->poolReferenceCount();
}

TEST(InterstitialPoolRefillPolicyTest, OnPopFillsTheConcernedPoolAtEveryEvent) {
    auto policy = DVAInterstitialPoolRefillOnPopPolicy::create();
    auto pool = CountingPool::create();
    auto other = CountingPool::create();
    policy->addPool(pool);
    // The count is read without waiting, so this policy has to fill within the call itself.
    // Registration gives 1, and the two events below bring it to 3.
    EXPECT_EQ(pool->fills, 1);
    policy->interstitialPoolDidAddEntry(pool);
    policy->interstitialPoolDidRemoveEntry(pool);
    EXPECT_EQ(pool->fills, 3);
    EXPECT_EQ(other->fills, 0);
}

TEST(InterstitialPoolRefillPolicyTest, OnDismissFillsEveryPoolOnlyWhenAFullScreenAdCloses) {
    auto policy = DVAInterstitialPoolRefillOnDismissPolicy::create();
    auto first = CountingPool::create();
    auto second = CountingPool::create();
    policy->addPool(first);
    policy->addPool(second);
    policy->addPool(first);  // held once
    // A count of zero proves nothing while fills may still be queued, so the queue is drained
    // before each check that nothing happened.
    drain(policy);
    EXPECT_EQ(policy->poolReferenceCount(), 2u);
    EXPECT_EQ(first->fills + second->fills, 0) << "registering loads nothing";

    policy->interstitialPoolDidRemoveEntry(first);  // an expiry or a hand-out is not replaced
    drain(policy);
    EXPECT_EQ(first->fills, 0);

    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerDidDismissFullScreenNotification);
    // One fill each, although the first pool was registered twice.
    EXPECT_TRUE(eventually([&] { return first->fills == 1 && second->fills == 1; }));
    policy->interstitialPoolDidAddEntry(second);  // topping up goes on after each addition
    // The dismissal gave the first fill and this addition the second, directly within the call.
    EXPECT_EQ(second->fills, 2);
}

TEST(InterstitialPoolRefillPolicyTest, WhenIdleWaitsForNoRunningRequest) {
    auto application = DVAApplication::sharedInstance();
    // Only the variable's address is used, as the requester's identity, so begin and end must be
    // given the same one.
    int requester = 0;
    // The request has to be running before the pool is registered, because an idle policy fills a
    // pool on registration. The application object is shared, so the request must also be ended
    // below, or later when-idle tests would find it still running.
    application->requesterWillBeginRequest(&requester);
    auto policy = DVAInterstitialPoolRefillWhenIdlePolicy::create();
    auto pool = CountingPool::create();
    policy->addPool(pool);
    drain(policy);
    EXPECT_EQ(pool->fills, 0) << "a request runs";

    application->requesterDidEndRequest(&requester);  // the count-changed notification fills
    EXPECT_TRUE(eventually([&] { return pool->fills >= 1; }));
}

TEST(InterstitialPoolRefillPolicyTest, WhenIdleWaitsForTheSamePlayerToStopBuffering) {
    auto policy = DVAInterstitialPoolRefillWhenIdlePolicy::create();
    auto pool = CountingPool::create();
    policy->addPool(pool);
    // This first fill is the baseline for the counts below, so the test stops if it does not come.
    ASSERT_TRUE(eventually([&] { return pool->fills == 1; })) << "idle: a registered pool fills";

    auto center = platform::NotificationCenter::defaultCenter();
    // Two separate objects, because the policy matches a stop to its start by the player that
    // posted it.
    auto buffering = player();
    auto another = player();
    center->post(kDVAVideoPlayerWillStartBufferingNotification, buffering);
    // The removal asks for a fill while the player buffers. It is held back, and the count goes
    // from 1 to 2 only after that same player stops.
    policy->interstitialPoolDidRemoveEntry(pool);
    center->post(kDVAVideoPlayerDidStopBufferingNotification, another);
    drain(policy);
    EXPECT_EQ(policy->bufferingVideoPlayerCount(), 1u);
    EXPECT_EQ(pool->fills, 1) << "a buffering player blocks every fill; another player's stop does not release it";

    center->post(kDVAVideoPlayerDidStopBufferingNotification, buffering);
    EXPECT_TRUE(eventually([&] { return pool->fills == 2; }));
}

TEST(InterstitialPoolRefillPolicyTest, AGroupPolicyDropsReleasedPoolsAtItsNextFill) {
    auto policy = DVAInterstitialPoolRefillOnDismissPolicy::create();
    auto kept = CountingPool::create();
    auto released = CountingPool::create();
    policy->addPool(kept);
    policy->addPool(released);
    // The registrations must be finished before the handle is dropped, since queued work could
    // still hold the pool.
    drain(policy);
    released.reset();
    // The policy does not keep its pools alive, but the entry of a released one stays counted
    // until the next fill removes it.
    EXPECT_EQ(policy->poolReferenceCount(), 2u);
    policy->fillPools();
    drain(policy);
    EXPECT_EQ(policy->poolReferenceCount(), 1u);
    // Registration fills nothing under this policy, so the single fill comes from fillPools().
    EXPECT_EQ(kept->fills, 1);
}

} // namespace
