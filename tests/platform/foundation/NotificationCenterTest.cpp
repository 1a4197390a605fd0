/*
 * Checks which registrations a NotificationCenter post reaches, what removing or destroying an
 * observer does, and which thread a block runs on. Observers are shared_ptr<int> objects that
 * serve for identity and lifetime, while captured variables record deliveries. Each test makes its
 * own center, so registrations don't carry over, and queued delivery needs the main run loop to be
 * pumped.
 */
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/testing/TestEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace platform;

namespace {
struct Sender : Object {};
} // namespace

TEST(NotificationCenter, SelectorObserversFilterAndAllowDuplicates) {
    auto center = NotificationCenter::create();
    auto observer = std::make_shared<int>(0);
    auto a = std::make_shared<Sender>(), b = std::make_shared<Sender>();
    int all = 0, fromA = 0;
    center->addObserver(observer, [&](const Notification&) { ++all; }, "Ping");
    center->addObserver(observer, [&](const Notification&) { ++all; }, "Ping");
    center->addObserver(observer, [&](const Notification& n) { fromA += n.userInfo.get("n").intValue(); }, "Ping", a.get());
    center->post("Ping", a, {{"n", 5}});
    center->post("Ping", b);
    center->post("Other", a);
    // Two "Ping" posts times two unfiltered registrations make 4. "Other" matches none, and the
    // sender filter passes just the post from a, which adds 5.
    EXPECT_EQ(all, 4);
    EXPECT_EQ(fromA, 5);
    // Name and sender together select the third registration, so the two unfiltered ones stay and
    // the count goes from 4 to 6.
    center->removeObserver(observer.get(), "Ping", a.get());
    center->post("Ping", a, {{"n", 5}});
    EXPECT_EQ(fromA, 5);
    EXPECT_EQ(all, 6);
}

TEST(NotificationCenter, RemovedOrDestroyedObserversGetNothing) {
    auto center = NotificationCenter::create();
    int calls = 0;
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    // The first observer removes the second during delivery.
    center->addObserver(first, [&](const Notification&) { center->removeObserver(second.get()); }, "N");
    center->addObserver(second, [&](const Notification&) { ++calls; }, "N");
    center->post("N");
    EXPECT_EQ(calls, 0);

    auto temporary = std::make_shared<int>(3);
    center->addObserver(temporary, [&](const Notification&) { ++calls; }, "");
    // This drops the last strong reference; the count stays 0 as long as the center holds no
    // owning one.
    temporary.reset();
    center->post("Anything");
    EXPECT_EQ(calls, 0);
}

TEST(NotificationCenter, BlockObserversWithAndWithoutQueue) {
    auto center = NotificationCenter::create();
    std::atomic<bool> onMain{false};
    std::thread::id direct;
    auto token = center->addObserverForName("Q", nullptr, OperationQueue::main(),
                                            [&](const Notification&) { onMain = RunLoop::isMainThread(); });
    auto inline_ = center->addObserverForName("Q", nullptr, nullptr,
                                              [&](const Notification&) { direct = std::this_thread::get_id(); });
    std::thread poster([&] { center->post("Q"); });
    poster.join();
    // The join orders the poster's write of direct before this read, so a plain thread::id is
    // enough.
    EXPECT_NE(direct, std::this_thread::get_id());
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return onMain.load(); }));

    onMain = false;
    std::thread again([&] { center->post("Q"); });
    again.join();
    center->removeObserver(token.get());  // removed before the queued block runs
    platform::testing::spinMain();
    EXPECT_FALSE(onMain.load());
}
