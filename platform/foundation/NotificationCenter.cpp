/*
 * Keeps a list of registrations under one mutex and delivers posts from a copy of the matching
 * ones. Registrations come in two kinds: weakly held observers, dropped once they expire, and
 * plain addresses or tokens, which stay until removed. Each shares an active flag with its copies,
 * so a removal reaches posts and queued blocks already under way.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/dispatch/OperationQueue.h"

#include <algorithm>

namespace platform {

namespace {
// What a block observer's token is: an object identifying the registration.
class ObserverToken final : public Object {};
} // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::defaultCenter() {
    // Never destroyed: worker threads may still post while the process exits.
    static const auto* center = new std::shared_ptr<NotificationCenter>(new NotificationCenter());
    return *center;
}

std::shared_ptr<NotificationCenter> NotificationCenter::create() {
    // The constructor is private, so make_shared cannot call it.
    return std::shared_ptr<NotificationCenter>(new NotificationCenter());
}

void NotificationCenter::addObserver(const std::shared_ptr<void>& observer, Handler handler, const std::string& name,
                                     const Object* sender) {
    if (!observer || !handler) return;
    std::lock_guard lock(mutex_);
    registrations_.push_back(
        {observer.get(), observer, true, name, sender, std::move(handler), nullptr, std::make_shared<std::atomic<bool>>(true)});
}

// weaklyHeld is false here because an empty weak_ptr reports itself as expired; without that flag
// the next post would discard the registration.
void NotificationCenter::addObserver(const void* observer, Handler handler, const std::string& name,
                                     const Object* sender) {
    if (!observer || !handler) return;
    std::lock_guard lock(mutex_);
    registrations_.push_back(
        {observer, {}, false, name, sender, std::move(handler), nullptr, std::make_shared<std::atomic<bool>>(true)});
}

// The flag is cleared inside the predicate because remove_if may leave moved-from entries at the
// tail, where active can no longer be followed.
void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard lock(mutex_);
    auto it = std::remove_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        if (r.observer != observer) return false;
        *r.active = false;
        return true;
    });
    registrations_.erase(it, registrations_.end());
}

// An empty name or null sender widens the removal. A registration made for every name has an empty
// name itself, so removing "A" leaves it in place.
void NotificationCenter::removeObserver(const void* observer, const std::string& name, const Object* sender) {
    std::lock_guard lock(mutex_);
    auto it = std::remove_if(registrations_.begin(), registrations_.end(), [&](const Registration& r) {
        if (r.observer != observer) return false;
        if (!name.empty() && r.name != name) return false;
        if (sender && r.sender != sender) return false;
        *r.active = false;
        return true;
    });
    registrations_.erase(it, registrations_.end());
}

ObjectPtr NotificationCenter::addObserverForName(const std::string& name, const Object* sender,
                                                 std::shared_ptr<OperationQueue> queue, Handler block) {
    auto token = std::make_shared<ObserverToken>();
    // Without a block nothing is registered, yet the caller still gets a token, and removing it
    // simply finds no match.
    if (!block) return token;
    std::lock_guard lock(mutex_);
    // The center keeps the registration until the token is removed, like the platform.
    registrations_.push_back({token.get(), {}, false, name, sender, std::move(block), std::move(queue),
                              std::make_shared<std::atomic<bool>>(true)});
    return token;
}

// Handlers run after the mutex is released, so they may add, remove or post without deadlocking.
// Observers are called in registration order, and one added during the post waits for the next.
void NotificationCenter::post(const Notification& notification) {
    std::vector<Registration> matching;
    {
        std::lock_guard lock(mutex_);
        // Drop registrations whose observer is gone.
        auto gone = std::remove_if(registrations_.begin(), registrations_.end(), [](const Registration& r) {
            if (!r.weaklyHeld || !r.liveness.expired()) return false;
            *r.active = false;
            return true;
        });
        registrations_.erase(gone, registrations_.end());
        for (auto& r : registrations_) {
            if (!r.name.empty() && r.name != notification.name) continue;
            // Senders are compared by address; the stored pointer is not dereferenced.
            if (r.sender && r.sender != notification.object.get()) continue;
            matching.push_back(r);
        }
    }
    for (auto& r : matching) {
        if (!*r.active) continue;  // removed by an earlier observer of this post
        if (r.queue && r.queue != OperationQueue::current()) {
            auto active = r.active;
            auto handler = r.handler;
            // Captures copies because the operation may run after this post has returned, and
            // tests the flag again since the observer may be removed while the block waits.
            r.queue->addOperation([active, handler, notification] {
                if (*active) handler(notification);
            });
            continue;
        }
        if (r.weaklyHeld) {
            auto alive = r.liveness.lock();  // keeps the observer alive during its delivery
            if (!alive) continue;
            r.handler(notification);
        } else {
            r.handler(notification);
        }
    }
}

void NotificationCenter::post(const std::string& name, ObjectPtr object, Dictionary userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

} // namespace platform
