/*
 * Gathers arrays of values under string keys and writes the whole dictionary to the user defaults
 * once an identifier has given it a key. Public calls queue blocks on one serial queue, which owns
 * the dictionary, the key and the unsaved flag. A change raises a counter when queued and lowers
 * it when run, and the counter decides which change saves. Choosing another identifier and
 * application termination write whatever is still unsaved.
 */
#include "sdk/telemetry/DVAStatisticsCore.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAStatisticDictionary.h"

std::shared_ptr<DVAStatisticsCore> DVAStatisticsCore::create() {
    std::shared_ptr<DVAStatisticsCore> core(new DVAStatisticsCore());
    // The observer block holds the core weakly, so the registration alone does not keep it alive;
    // a notification after its release does nothing.
    std::weak_ptr<DVAStatisticsCore> weakCore = core;
    platform::NotificationCenter::defaultCenter()->addObserver(
        std::static_pointer_cast<void>(core),
        [weakCore](const platform::Notification& notification) {
            if (auto strong = weakCore.lock()) strong->applicationWillTerminate(notification);
        },
        platform::kApplicationWillTerminateNotification);
    return core;
}

DVAStatisticsCore::DVAStatisticsCore() : lockQueue_(platform::DispatchQueue::createSerial(kDVAStatisticsQueueLabel)) {}

DVAStatisticsCore::~DVAStatisticsCore() { platform::NotificationCenter::defaultCenter()->removeObserver(this); }

std::shared_ptr<DVAStatisticsCore> DVAStatisticsCore::self() {
    return std::static_pointer_cast<DVAStatisticsCore>(shared_from_this());
}

platform::Dictionary DVAStatisticsCore::statistics() const {
    platform::Dictionary result;
    lockQueue_->sync([&] { result = statistics_; });
    return result;
}

void DVAStatisticsCore::applicationWillTerminate(const platform::Notification&) {
    // A change that saw another one counted leaves its save undone, and that other one may be
    // queued behind this block; saving here covers that case.
    lockQueue_->sync([this] { savePendingStatistics(); });
}

void DVAStatisticsCore::savePersistentStatistics() {
    platform::assertIsCurrent(*lockQueue_);
    if (!userDefaultsKey_) return;
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(platform::Value(statistics_), *userDefaultsKey_);
    defaults->synchronize();
}

void DVAStatisticsCore::statisticsChanged() {
    platform::assertIsCurrent(*lockQueue_);
    // The countdown comes before the key check so that changes made without an identifier are
    // counted too; otherwise the counter would stay too high and later saves would be put off for
    // good. With three changes queued before the first runs, the blocks see 3, 2 and 1, and the
    // third saves.
    const bool lastQueued = queuedChanges_.fetch_sub(1) == 1;
    if (!userDefaultsKey_) return;
    unsavedChanges_ = true;
    // A change with more queued behind it leaves the save to the last of
    // them: a waterfall that records thousands of networks in a row writes
    // the file a few times, not once per entry.
    if (lastQueued) savePendingStatistics();
}

void DVAStatisticsCore::savePendingStatistics() {
    platform::assertIsCurrent(*lockQueue_);
    if (!unsavedChanges_) return;
    unsavedChanges_ = false;
    savePersistentStatistics();
}

void DVAStatisticsCore::setIdentifier(const std::optional<std::string>& identifier) {
    std::optional<std::string> key;
    // An identifier "abc" gives the key "dovade_stats_abc"; an empty one counts as none.
    if (identifier && !identifier->empty()) key = kDVAStatisticsCoreUserDefaultsKeyPrefix + *identifier;
    // The switch takes its turn on the queue, so changes queued earlier go to the old unit and
    // later ones to the new.
    lockQueue_->async([self = self(), key = std::move(key)] {
        if (key == self->userDefaultsKey_) return;
        // The changes made for the unit so far are its own.
        self->savePendingStatistics();
        // Read before the key is replaced, since the clearing below depends on the old state.
        const bool hadUnit = self->userDefaultsKey_.has_value();
        self->userDefaultsKey_ = key;
        // What was gathered for one ad unit must never be mixed into (and then
        // saved as) another unit's statistics.
        if (hadUnit) self->statistics_.clear();
        if (!key) return;
        auto stored = platform::UserDefaults::standard()->dictionaryForKey(*key);
        if (!stored) return;
        // A stored array replaces one gathered in memory under the same name, they are not joined:
        // [x] in memory and [y] stored leave [y]. Loading does not mark anything unsaved.
        for (const auto& [name, value] : *stored) self->statistics_.set(name, value);
    });
}

std::optional<platform::Array> DVAStatisticsCore::arrayForKey(const std::string& key) const {
    std::optional<platform::Array> result;
    lockQueue_->sync([&] {
        if (const platform::Value* value = statistics_.find(key); value && value->isArray()) result = *value->asArray();
    });
    return result;
}

void DVAStatisticsCore::appendValueToArrayForKey(platform::Value item, const std::string& key) {
    // Raised before the block is queued: a block that ran first would find 0 instead of 1 and skip
    // its save.
    ++queuedChanges_;
    lockQueue_->async([self = self(), item = std::move(item), key] {
        platform::Value* current = self->statistics_.find(key);
        if (platform::Array* array = current ? current->asArray() : nullptr) {
            array->push_back(item);
        } else {
            self->statistics_.set(key, platform::Value(platform::Array{item}));
        }
        self->statisticsChanged();
    });
}

void DVAStatisticsCore::appendStringToArrayForKey(const std::optional<std::string>& string, const std::string& key) {
    if (string) appendValueToArrayForKey(platform::Value(*string), key);
}

void DVAStatisticsCore::appendDictionaryToArrayForKey(const std::optional<platform::Dictionary>& dictionary,
                                                      const std::string& key) {
    if (dictionary) appendValueToArrayForKey(platform::Value(*dictionary), key);
}

void DVAStatisticsCore::removeObjectForKey(const std::string& key) {
    ++queuedChanges_;
    lockQueue_->async([self = self(), key] {
        // Removing an absent key still counts down and saves, which keeps the counter balanced.
        self->statistics_.remove(key);
        self->statisticsChanged();
    });
}
