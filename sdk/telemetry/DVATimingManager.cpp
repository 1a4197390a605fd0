#include "sdk/telemetry/DVATimingManager.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

std::shared_ptr<DVATimingManager> DVATimingManager::create() {
    std::shared_ptr<DVATimingManager> manager(new DVATimingManager());
    // Held weakly by the centre: the registration ends with the manager.
    std::weak_ptr<DVATimingManager> weak = manager;
    platform::NotificationCenter::defaultCenter()->addObserver(
        manager,
        [weak](const platform::Notification& notification) {
            if (auto manager = weak.lock()) manager->applicationWillTerminate(notification);
        },
        platform::kApplicationWillTerminateNotification);
    return manager;
}

DVATimingManager::DVATimingManager() : savingQueue_(platform::DispatchQueue::createSerial(kDVATimingQueueLabel)) {}

// Queued saves run to the end before the manager goes, so a manager made
// next for the same identifier loads what this one saved last.
DVATimingManager::~DVATimingManager() { savingQueue_->sync([] {}); }

std::vector<std::shared_ptr<DVATiming>> DVATimingManager::timings() const {
    platform::assertIsMainThread();
    std::vector<std::shared_ptr<DVATiming>> result;
    for (const auto& [category, timing] : timings_) result.push_back(timing);
    return result;
}

std::vector<std::string> DVATimingManager::categories() const {
    platform::assertIsMainThread();
    std::vector<std::string> result;
    for (const auto& [category, timing] : timings_) result.push_back(category);
    return result;
}

void DVATimingManager::applicationWillTerminate(const platform::Notification&) {
    savingQueue_->sync([] {});
}

void DVATimingManager::loadPersistentTimings() {
    platform::assertIsMainThread();
    if (!userDefaultsKey_) return;
    auto stored = platform::UserDefaults::standard()->dictionaryForKey(*userDefaultsKey_);
    if (!stored) return;
    for (const auto& [category, value] : *stored) {
        // Entries that are not dictionaries are not timings.
        if (const platform::Dictionary* form = value.asDictionary())
            timings_[category] = DVATiming::createWithDictionaryRepresentation(*form);
    }
}

void DVATimingManager::savePersistentTimings() {
    platform::assertIsMainThread();
    if (!userDefaultsKey_) return;
    ++*queuedSaves_;
    savingQueue_->async([timings = timings_, key = *userDefaultsKey_, queuedSaves = queuedSaves_] {
        // A save queued after this one writes a newer copy of the timings: a
        // slot that times thousands of networks in a row writes the file a few
        // times, not once per network.
        if (queuedSaves->fetch_sub(1) != 1) return;
        platform::Dictionary stored;
        for (const auto& [category, timing] : timings) stored.set(category, timing->dictionaryRepresentation());
        auto defaults = platform::UserDefaults::standard();
        defaults->setObjectForKey(stored, key);
        defaults->synchronize();
    });
}

void DVATimingManager::setIdentifier(const std::string& identifier) {
    platform::assertIsMainThread();
    identifier_ = identifier;
    userDefaultsKey_ = kDVATimingUserDefaultsKeyPrefix + identifier;
    // The saves queued under another key still write the last of theirs.
    queuedSaves_ = std::make_shared<std::atomic<std::int64_t>>(0);
    loadPersistentTimings();
}

void DVATimingManager::addTiming(const std::shared_ptr<DVATiming>& timing) {
    platform::assertIsMainThread();
    if (timing) timings_[timing->category()] = timing;
    savePersistentTimings();
}

std::shared_ptr<DVATiming> DVATimingManager::addTimingWithCategory(const std::string& category) {
    platform::assertIsMainThread();
    auto timing = DVATiming::createWithCategory(category);
    addTiming(timing);
    return timing;
}

std::shared_ptr<DVATiming> DVATimingManager::timingForCategory(const std::string& category) const {
    platform::assertIsMainThread();
    auto found = timings_.find(category);
    return found == timings_.end() ? nullptr : found->second;
}

void DVATimingManager::removeTimingForCategory(const std::string& category) {
    platform::assertIsMainThread();
    timings_.erase(category);
}
