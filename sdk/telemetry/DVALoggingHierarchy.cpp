/*
 * Keeps two tables, object to root and root to logger, so that finding an object's logger takes
 * two look-ups. A root must be registered through setLoggerForRootObject before objects are linked
 * under it, because a link to a parent without a live root is dropped. Blocks queued for later
 * hold the tables and bare addresses, not the objects.
 */
#include "sdk/telemetry/DVALoggingHierarchy.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/telemetry/DVAChronicleLogger.h"

std::shared_ptr<DVALoggingHierarchy> DVALoggingHierarchy::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVALoggingHierarchy>(new DVALoggingHierarchy());
    return *instance;
}

DVALoggingHierarchy::DVALoggingHierarchy()
    : lockQueue_(platform::DispatchQueue::createSerial(kDVALoggingHierarchyQueueLabel)) {}

void DVALoggingHierarchy::setLoggerForRootObject(const std::shared_ptr<DVAChronicleLogger>& logger,
                                                 const platform::ObjectPtr& root) {
    if (!root) return;
    lockQueue_->sync([&] {
        platform::assertIsCurrent(*lockQueue_);
        if (logger) tables_->loggerOfRoot[root.get()] = logger;
        else tables_->loggerOfRoot.erase(root.get());
        // Stored even when the logger is nullptr, so that children can be linked to the root
        // before it has one.
        tables_->rootOfObject[root.get()] = DVAWeakReference::create(root);
    });
    // Posted outside the queue: an observer may call loggerForObject, which waits on this serial
    // queue and would deadlock inside the block.
    platform::NotificationCenter::defaultCenter()->post(kDVALoggingHierarchyRootObjectLoggerDidChangeNotification, root);
}

std::shared_ptr<DVAChronicleLogger> DVALoggingHierarchy::loggerForObject(const platform::Object* object) const {
    std::shared_ptr<DVAChronicleLogger> logger;
    lockQueue_->sync([&] {
        auto root = tables_->rootOfObject.find(object);
        // An entry whose root has died counts as no root.
        if (root == tables_->rootOfObject.end() || !root->second->weakObject()) return;
        auto found = tables_->loggerOfRoot.find(root->second->uniqueID());
        if (found != tables_->loggerOfRoot.end()) logger = found->second.lock();
    });
    return logger;
}

platform::ObjectPtr DVALoggingHierarchy::rootObjectForObject(const platform::Object* object) const {
    platform::ObjectPtr root;
    lockQueue_->sync([&] {
        auto found = tables_->rootOfObject.find(object);
        if (found != tables_->rootOfObject.end()) root = found->second->weakObject();
    });
    return root;
}

void DVALoggingHierarchy::linkObjectWithChildObjects(const platform::ObjectPtr& parent,
                                                     const std::vector<platform::ObjectPtr>& children) {
    if (!parent || children.empty()) return;
    std::vector<const void*> keys;
    for (const auto& child : children)
        if (child) keys.push_back(child.get());
    lockQueue_->async([tables = tables_, parentKey = static_cast<const void*>(parent.get()), keys] {
        auto found = tables->rootOfObject.find(parentKey);
        if (found == tables->rootOfObject.end() || !found->second->weakObject()) return;
        // Children share the parent's reference, so the table stays flat: with A linked under root
        // S and then B under A, B maps straight to S.
        for (const void* key : keys) tables->rootOfObject[key] = found->second;
    });
}

void DVALoggingHierarchy::removeObject(const platform::Object* object) {
    // The address serves as a key and is not dereferenced, so the object may be gone when the
    // block runs.
    lockQueue_->async([tables = tables_, key = static_cast<const void*>(object)] {
        tables->rootOfObject.erase(key);
        tables->loggerOfRoot.erase(key);
    });
}
