#pragma once
// DVALoggingHierarchy: which root object (the slot of one ad load) each
// object taking part in the load belongs to, and which event logger each
// root uses, so that every participant reports under one logger id. It holds
// nothing strongly: objects are known by address and referred to weakly.
// Setting a root's logger posts
// "DVALoggingHierarchyRootObjectLoggerDidChangeNotification" (object: the
// root) on the caller's thread, after the change is stored.
// Any thread: both tables live on the serial queue
// "com.dovade.zizad.chronicle-logging-hierarchy"; look-ups wait on it, links
// and removals are queued, so a look-up after a link on one thread sees it.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "sdk/foundation/DVAWeakReference.h"

#include <memory>
#include <unordered_map>
#include <vector>

inline constexpr const char* kDVALoggingHierarchyQueueLabel = "com.dovade.zizad.chronicle-logging-hierarchy";
inline constexpr const char* kDVALoggingHierarchyRootObjectLoggerDidChangeNotification =
    "DVALoggingHierarchyRootObjectLoggerDidChangeNotification";

class DVAChronicleLogger;

class DVALoggingHierarchy : public platform::Object {
public:
    static std::shared_ptr<DVALoggingHierarchy> sharedInstance();

    // A nullptr root is ignored; a nullptr logger removes the root's logger.
    // The root maps to itself.
    void setLoggerForRootObject(const std::shared_ptr<DVAChronicleLogger>& logger, const platform::ObjectPtr& root);
    std::shared_ptr<DVAChronicleLogger> loggerForObject(const platform::Object* object) const;
    platform::ObjectPtr rootObjectForObject(const platform::Object* object) const;
    // Maps every child to the parent's root, when the parent has a live one.
    void linkObjectWithChildObjects(const platform::ObjectPtr& parent, const std::vector<platform::ObjectPtr>& children);
    // Forgets the object as child and as root.
    void removeObject(const platform::Object* object);
    void removeLogger(const DVAChronicleLogger*) {}

    std::string className() const override { return "DVALoggingHierarchy"; }

private:
    DVALoggingHierarchy();

    struct Tables {
        std::unordered_map<const void*, DVAWeakReferencePtr> rootOfObject;
        std::unordered_map<const void*, std::weak_ptr<DVAChronicleLogger>> loggerOfRoot;
    };
    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Guarded by lockQueue_; shared with its blocks.
    const std::shared_ptr<Tables> tables_ = std::make_shared<Tables>();
};
