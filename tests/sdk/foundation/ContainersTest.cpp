/*
 * Checks four small building blocks: running a block on the main thread, weak references with a
 * lasting identity, a binary heap and an array shared between threads. The thread tests start
 * workers, join them and only then look at the result, so a check does not depend on timing. The
 * container tests follow one object through a series of calls, where each expectation builds on
 * the state left by the earlier lines.
 */
#include "sdk/foundation/DVAAtomicMutableArray.h"
#include "sdk/foundation/DVABinaryHeap.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAWeakReference.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/testing/TestEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using platform::Value;

namespace {

// A minimal object to refer to; its fixed description is what the weak reference's own description
// is searched for.
class Thing : public platform::Object {
public:
    std::string description() const override { return "thing"; }
};

} // namespace

TEST(DVARunOnMainThread, RunsAtOnceOnTheMainThread) {
    bool ran = false;
    DVARunOnMainThread([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DVARunOnMainThread, FromAnotherThreadRunsLaterOnTheMainThread) {
    // Atomic because the worker writes them while the main thread may read them.
    std::atomic<bool> returned{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        DVARunOnMainThread([&] {
            // True only if the block ran inside the call, before the worker could set returned.
            // Off the main thread the call must queue the block and come back at once.
            ranBeforeReturn = !returned.load();
            ranOnMain = platform::RunLoop::isMainThread();
            ran = true;
        });
        returned = true;
    });
    // The worker can finish although the main loop is not running, which shows that the call does
    // not wait for its block.
    worker.join();
    EXPECT_FALSE(ran.load());  // nothing has run the main loop yet
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return ran.load(); }));
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_FALSE(ranBeforeReturn.load());
}

TEST(DVAWeakReference, NeedsAnObject) { EXPECT_EQ(DVAWeakReference::create(nullptr), nullptr); }

TEST(DVAWeakReference, IdentitySurvivesTheObject) {
    auto object = std::make_shared<Thing>();
    auto a = DVAWeakReference::create(object);
    auto b = DVAWeakReference::create(object);
    // Holds only a. The twin b has to find it, so lookup must go by identity of the referred
    // object and not by the reference's own address.
    DVAWeakReferenceSet set{a};
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(a->weakObject(), object);
    EXPECT_TRUE(DVAWeakReference::setContainsObject(set, object));
    EXPECT_FALSE(DVAWeakReference::setContainsObject(set, std::make_shared<Thing>()));
    EXPECT_NE(a->description().find(" weakObject:thing uniqueID:0x"), std::string::npos) << a->description();

    // Remembered as a bare pointer for comparison only; it is not followed once the object is
    // gone.
    const void* id = a->uniqueID();
    // Drops the last strong reference. The weak references must not keep the object alive, yet
    // their hash must stay the same or the set could no longer find its entry.
    object.reset();
    EXPECT_EQ(a->weakObject(), nullptr);
    EXPECT_EQ(a->uniqueID(), id);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_EQ(set.erase(b), 1u);  // found by a twin although the object is gone
    EXPECT_EQ(b->description().rfind("<DVAWeakReference: 0x", 0), 0u) << b->description();
    EXPECT_NE(b->description().find(" weakObject:(null) uniqueID:"), std::string::npos);
    EXPECT_FALSE(a->isEqual(Thing()));
}

// An empty heap answers with no array and a null minimum. Listing the elements in order does not
// consume them: the removals after it still give 1, 3 and 5.
TEST(DVABinaryHeap, DefaultOrder) {
    DVABinaryHeap heap;
    EXPECT_FALSE(heap.sortedObjects().has_value());
    EXPECT_TRUE(heap.minimum().isNull());
    for (int n : {5, 1, 3}) heap.addObject(n);
    heap.addObject(Value());  // ignored
    EXPECT_EQ(heap.count(), 3u);
    EXPECT_EQ(heap.minimum(), Value(1));
    EXPECT_EQ(*heap.sortedObjects(), (platform::Array{1, 3, 5}));
    EXPECT_TRUE(heap.containsObject(3.0));  // equality is the comparison's
    EXPECT_FALSE(heap.containsObject(4));
    EXPECT_FALSE(heap.containsObject(Value()));
    EXPECT_EQ(heap.removedMinimum(), Value(1));
    EXPECT_EQ(heap.removedMinimum(), Value(3));
    EXPECT_EQ(heap.removedMinimum(), Value(5));
    EXPECT_TRUE(heap.removedMinimum().isNull());
    EXPECT_EQ(heap.count(), 0u);
}

TEST(DVABinaryHeap, CustomComparatorOrdersManyElements) {
    // Descending order through the comparator; many elements exercise sift-up and sift-down.
    DVABinaryHeap heap([](const Value& a, const Value& b) { return DVABinaryHeap::defaultCompare(b, a); });
    // 37 and 200 have no common factor, so this yields each number from 0 to 199 once in scattered
    // order: 0, 37, 74, 111, 148, 185, 22 and so on.
    for (int i = 0; i < 200; ++i) heap.addObject((i * 37) % 200);
    // With the arguments swapped in the comparator, the heap's minimum is the largest number, so
    // removal counts down from 199.
    for (int expected = 199; expected >= 0; --expected) ASSERT_EQ(heap.removedMinimum(), Value(expected));
}

TEST(DVAAtomicMutableArray, MaximumDropsOldest) {
    DVAAtomicMutableArray array;
    // -1 means no limit, and setting it again later lifts a limit.
    EXPECT_EQ(array.maxSize(), -1);
    array.setMaxSize(2);
    array.addObject("a");
    array.addObject("b");
    array.addObject(Value());  // ignored
    EXPECT_EQ(array.allObjects(), (platform::Array{"a", "b"}));
    array.addObject("c");
    EXPECT_EQ(array.allObjects(), (platform::Array{"b", "c"}));
    // Lowering the limit trims what is already stored, again from the oldest end; a limit of 0
    // empties the array.
    array.setMaxSize(1);
    EXPECT_EQ(array.allObjects(), (platform::Array{"c"}));
    array.setMaxSize(-1);
    array.addObject("d");
    array.addObject("e");
    EXPECT_EQ(array.allObjects(), (platform::Array{"c", "d", "e"}));
    array.setMaxSize(0);
    EXPECT_TRUE(array.allObjects().empty());
    array.setMaxSize(-1);
    array.addObject("f");
    array.removeAllObjects();
    EXPECT_TRUE(array.allObjects().empty());
}

TEST(DVAAtomicMutableArray, ConcurrentWritersLoseNothingAndKeepTheirOrder) {
    DVAAtomicMutableArray array;
    constexpr int kThreads = 8, kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&array, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The number carries its writer and position: thread 3's item 7 is 3 * 500 + 7 =
                // 1507, and dividing by 500 gives back 3 with remainder 7.
                array.addObject(t * kPerThread + i);
                // Mixes reads of the whole array into the writes; the result is not needed.
                if (i % 50 == 0) (void)array.allObjects();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto all = array.allObjects();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    // Starts at -1 so that each thread's position 0 counts as an advance.
    std::vector<int> last(kThreads, -1);
    for (const auto& value : all) {
        int n = value.intValue();
        EXPECT_GT(n % kPerThread, last[n / kPerThread]);  // each thread's writes apply in call order
        last[n / kPerThread] = n % kPerThread;
    }
}

TEST(DVAAtomicMutableArray, ConcurrentWritersWithAMaximum) {
    DVAAtomicMutableArray array;
    array.setMaxSize(10);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&array] {
            for (int i = 0; i < 300; ++i) array.addObject(i);
        });
    }
    for (auto& thread : threads) thread.join();
    // 1200 writes compete for 10 places. Which numbers remain depends on scheduling, so only the
    // size is checked.
    EXPECT_EQ(array.allObjects().size(), 10u);
}
