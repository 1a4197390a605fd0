#pragma once
// NotificationCenter: named notifications with an optional sender and user
// info. Observers are held weakly: one that is removed or destroyed never
// gets another delivery. Delivery is synchronous on the posting thread,
// except for block observers given an operation queue other than the
// current one, whose blocks are added to that queue.
#include "platform/foundation/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class OperationQueue;

struct Notification {
    std::string name;
    ObjectPtr object;  // the sender, may be null
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static std::shared_ptr<NotificationCenter> defaultCenter();
    static std::shared_ptr<NotificationCenter> create();

    // Selector-style observer: `observer` is held weakly and identifies the
    // registration for removal; adding the same observer twice delivers
    // twice, as on the platform. An empty name observes every name; a
    // non-null sender filters by identity.
    void addObserver(const std::shared_ptr<void>& observer, Handler handler, const std::string& name,
                     const Object* sender = nullptr);
    // Same, for an observer that is not owned by a shared pointer (it must
    // remove itself before it is destroyed).
    void addObserver(const void* observer, Handler handler, const std::string& name, const Object* sender = nullptr);
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name, const Object* sender = nullptr);

    // Block observer; keep the returned token (an Object) and pass it to removeObserver.
    ObjectPtr addObserverForName(const std::string& name, const Object* sender,
                                 std::shared_ptr<OperationQueue> queue, Handler block);

    void post(const Notification& notification);
    void post(const std::string& name, ObjectPtr object = nullptr, Dictionary userInfo = {});

private:
    NotificationCenter() = default;
    struct Registration {
        const void* observer;
        std::weak_ptr<void> liveness;  // expired → the observer is gone
        bool weaklyHeld;
        std::string name;
        const Object* sender;
        Handler handler;
        std::shared_ptr<OperationQueue> queue;
        std::shared_ptr<std::atomic<bool>> active;  // cleared on removal, checked before each delivery
    };
    std::mutex mutex_;
    std::vector<Registration> registrations_;
};

} // namespace platform
