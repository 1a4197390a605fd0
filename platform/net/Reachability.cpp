/*
 * Keeps one process-wide set of simulated network flags, with overrides per host name, and tells
 * attached targets when their effective flags change. A setter changes the model under its lock,
 * then compares each live target's flags with the value last reported and queues a callback where
 * they differ. The model's lock and each target's own are separate: a target's lock may be held
 * while taking the model's, never the reverse.
 */
#include "platform/net/Reachability.h"

#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <map>
#include <vector>

namespace platform {

namespace {

struct Model {
    std::mutex mutex;
    std::uint32_t networkFlags = ReachabilityFlagReachable;
    std::map<std::string, std::uint32_t> hostFlags;
    // Weak, so registration doesn't keep a target alive; expired entries stay until the next
    // notifyChanges.
    std::vector<std::weak_ptr<Reachability>> targets;
};

Model& model() {
    static Model* instance = new Model();  // lives as long as the process
    return *instance;
}

} // namespace

std::shared_ptr<Reachability> Reachability::createWithName(const std::string& hostName) {
    if (hostName.empty()) return nullptr;
    std::shared_ptr<Reachability> target(new Reachability(hostName));
    std::lock_guard lock(model().mutex);
    model().targets.push_back(target);
    return target;
}

std::shared_ptr<Reachability> Reachability::createForZeroAddress() {
    std::shared_ptr<Reachability> target(new Reachability(""));
    std::lock_guard lock(model().mutex);
    model().targets.push_back(target);
    return target;
}

Reachability::~Reachability() = default;

std::uint32_t Reachability::flags() const {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    // The zero address skips the lookup, so even an override stored under an empty name can't
    // affect it.
    if (!hostName_.empty())
        if (auto it = m.hostFlags.find(hostName_); it != m.hostFlags.end()) return it->second;
    return m.networkFlags;
}

bool Reachability::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
    return true;
}

bool Reachability::setDispatchQueue(std::shared_ptr<DispatchQueue> queue) {
    bool resolveHost = false;
    {
        std::lock_guard lock(mutex_);
        // Only going from no queue to a queue earns the first report, and report drops it if no
        // callback is installed yet.
        resolveHost = queue && !queue_ && !hostName_.empty();
        queue_ = std::move(queue);
        // Sets the baseline, so changes made before attaching aren't reported later. flags() takes
        // the model's lock inside this one.
        lastReported_ = flags();
    }
    if (resolveHost) report(flags());
    return true;
}

void Reachability::report(std::uint32_t flags) {
    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (!queue_ || !callback_) return;
        queue = queue_;
        lastReported_ = flags;
    }
    // A queued block doesn't prolong the target's life.
    std::weak_ptr<Reachability> weak = weak_from_this();
    queue->async([weak, flags] {
        auto target = weak.lock();
        if (!target) return;
        Callback callback;
        {
            std::lock_guard lock(target->mutex_);
            if (!target->queue_) return;  // detached meanwhile
            callback = target->callback_;
        }
        // Runs on a copy with the lock released, so the callback may call setCallback or
        // setDispatchQueue without deadlock.
        if (callback) callback(*target, flags);
    });
}

void Reachability::notifyChanges() {
    std::vector<std::shared_ptr<Reachability>> live;
    {
        auto& m = model();
        std::lock_guard lock(m.mutex);
        std::erase_if(m.targets, [](const std::weak_ptr<Reachability>& t) { return t.expired(); });
        for (auto& weak : m.targets)
            if (auto target = weak.lock()) live.push_back(target);
    }
    // The model's lock is released by now, since flags() takes it again.
    for (auto& target : live) {
        std::uint32_t now = target->flags();
        bool changed;
        {
            std::lock_guard lock(target->mutex_);
            // With a host overridden to 2, setting the network from 2 to 0 leaves its flags at 2,
            // so only targets without an override report 0.
            changed = target->queue_ && now != target->lastReported_;
        }
        if (changed) target->report(now);
    }
}

void Reachability::setNetworkFlags(std::uint32_t flags) {
    {
        std::lock_guard lock(model().mutex);
        model().networkFlags = flags;
    }
    notifyChanges();
}

std::uint32_t Reachability::networkFlags() {
    std::lock_guard lock(model().mutex);
    return model().networkFlags;
}

void Reachability::setFlagsForHost(const std::string& hostName, std::optional<std::uint32_t> flags) {
    {
        std::lock_guard lock(model().mutex);
        if (flags)
            model().hostFlags[hostName] = *flags;
        else
            model().hostFlags.erase(hostName);
    }
    notifyChanges();
}

} // namespace platform
