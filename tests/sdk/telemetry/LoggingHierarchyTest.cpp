/*
 * Takes the shared logging hierarchy through one run in which each step builds on the last:
 * objects are linked below a root, and the root's logger is looked up from them, replaced,
 * released and lost with the root. An observer counts the changes and looks up the child's logger
 * from inside the callback.
 */
#include "platform/foundation/NotificationCenter.h"
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

using namespace chronicletest;

namespace {

struct Participant : platform::Object {
    std::string className() const override { return "Participant"; }
};

std::shared_ptr<Participant> participant() { return std::make_shared<Participant>(); }

} // namespace

TEST(LoggingHierarchy, ChildrenFindTheirRootsLoggerUntilTheRootIsRemoved) {
    setSettings(enabledSettings());
    auto hierarchy = DVALoggingHierarchy::sharedInstance();
    auto root = participant(), child = participant(), grandchild = participant(), stranger = participant();
    auto logger = DVAChronicleLogger::create();

    int notifications = 0;
    std::shared_ptr<DVAChronicleLogger> seenInNotification;
    auto observer = platform::NotificationCenter::defaultCenter()->addObserverForName(
        kDVALoggingHierarchyRootObjectLoggerDidChangeNotification, root.get(), nullptr,
        [&](const platform::Notification&) {
            ++notifications;
            seenInNotification = hierarchy->loggerForObject(child.get());
        });

    hierarchy->linkObjectWithChildObjects(root, {child});  // before the root exists: stays unlinked
    EXPECT_FALSE(hierarchy->rootObjectForObject(child.get()));

    hierarchy->setLoggerForRootObject(logger, root);
    // The link made before the root existed did not take, so it is made again.
    hierarchy->linkObjectWithChildObjects(root, {child});
    hierarchy->linkObjectWithChildObjects(child, {grandchild});
    EXPECT_EQ(hierarchy->rootObjectForObject(root.get()), root);
    EXPECT_EQ(hierarchy->rootObjectForObject(grandchild.get()), root);
    EXPECT_EQ(hierarchy->loggerForObject(child.get()), logger);
    EXPECT_EQ(hierarchy->loggerForObject(grandchild.get()), logger);
    EXPECT_FALSE(hierarchy->loggerForObject(stranger.get()));

    // A new logger reaches the children; the notification sees it stored already.
    auto next = DVAChronicleLogger::create();
    hierarchy->setLoggerForRootObject(next, root);
    EXPECT_EQ(notifications, 1 + 1);  // the first set counted too
    EXPECT_EQ(seenInNotification, next);
    EXPECT_EQ(hierarchy->loggerForObject(grandchild.get()), next);

    // The hierarchy holds nothing: a released logger reads as none.
    next.reset();
    // The callback stored a second strong reference; left in place, it would keep the logger alive
    // and the lookup would still find it.
    seenInNotification.reset();
    EXPECT_FALSE(hierarchy->loggerForObject(child.get()));
    // A live logger is set again first, so that the empty lookup below comes from the removal.
    hierarchy->setLoggerForRootObject(logger, root);
    hierarchy->removeObject(root.get());
    EXPECT_FALSE(hierarchy->loggerForObject(child.get()));
    hierarchy->setLoggerForRootObject(logger, nullptr);  // ignored
    // The callback refers to locals of this test and the notification center is process-wide, so
    // it must not outlive the function.
    platform::NotificationCenter::defaultCenter()->removeObserver(observer.get());
}
