/*
 * Keeps values and priorities in two dictionaries and passes each write through one update rule.
 * Setters queue a block that applies the rule to the shared state and, when it reports a change,
 * posts the delegate call to a global queue. Copying and decoding fill a fresh instance through
 * the same rule, without the queue.
 */
#include "sdk/foundation/DVAConfiguration.h"

#include "platform/dispatch/ThreadAssertions.h"

namespace {

constexpr const char* kParametersKey = "parameters";
constexpr const char* kPrioritiesKey = "priorities";

} // namespace

std::shared_ptr<DVAConfiguration> DVAConfiguration::create() {
    return std::shared_ptr<DVAConfiguration>(new DVAConfiguration());
}

DVAConfiguration::DVAConfiguration() : lockQueue_(platform::DispatchQueue::createSerial(kDVAConfigurationQueueLabel)) {}

// A value stored at 999 refuses a write at 500, while an equal priority may replace it. An equal
// value returns before the priority is stored, so the key keeps the priority it had.
bool DVAConfiguration::State::updatedBySettingValueWithPriorityForKey(const platform::Value& value,
                                                                      std::int64_t priority, const std::string& key) {
    if (const platform::Value* stored = priorities.find(key); stored && stored->integerValue() > priority) return false;
    // Nothing stored is never equal, not even to no value.
    if (const platform::Value* stored = parameters.find(key); stored && *stored == value) return false;
    // Removal still records the priority below, so a null written at 999 keeps a later write at
    // 500 out.
    if (value.isNull()) {
        parameters.remove(key);
    } else {
        parameters.set(key, value);
    }
    priorities.set(key, platform::Value(static_cast<long long>(priority)));
    return true;
}

platform::Value DVAConfiguration::objectForKeyedSubscript(const std::string& key) const {
    platform::Value result;
    // The sync waits for the queued writes, so this must not be called from a block on the lock
    // queue.
    lockQueue_->sync([&] { result = state_->parameters.get(key); });
    return result;
}

void DVAConfiguration::setObjectForKeyPriority(platform::Value value, const std::string& key, std::int64_t priority) {
    auto self = std::static_pointer_cast<DVAConfiguration>(shared_from_this());
    lockQueue_->async([self, value = std::move(value), key, priority]() {
        if (self->state_->updatedBySettingValueWithPriorityForKey(value, priority, key)) self->didUpdate(*self->state_);
    });
}

void DVAConfiguration::addEntriesFromDictionaryPriority(platform::Dictionary entries, std::int64_t priority) {
    auto self = std::static_pointer_cast<DVAConfiguration>(shared_from_this());
    lockQueue_->async([self, entries = std::move(entries), priority] {
        bool changed = false;
        for (const auto& [key, value] : entries) {
            // The call stands left of the || so that it runs for every entry, even after an
            // earlier one has changed something.
            changed = self->state_->updatedBySettingValueWithPriorityForKey(value, priority, key) || changed;
        }
        if (changed) self->didUpdate(*self->state_);
    });
}

void DVAConfiguration::addEntriesFromDictionaryPriorities(const platform::Dictionary& values,
                                                          const platform::Dictionary& priorities) {
    for (const auto& [key, priority] : priorities) {
        if (!priority.isNumber()) continue;  // not a priority: the entry is ignored
        // A key without a value passes null, which stores its priority alone, so removals carry
        // over to copies and archives.
        state_->updatedBySettingValueWithPriorityForKey(values.get(key), priority.integerValue(), key);
    }
}

void DVAConfiguration::didUpdate(const State& state) {
    platform::assertIsCurrent(*lockQueue_);
    std::weak_ptr<DVAConfigurationDelegate> weakDelegate = state.delegate;
    auto self = std::static_pointer_cast<DVAConfiguration>(shared_from_this());
    // Off the lock queue the delegate can read the configuration without waiting on itself.
    platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default)->async([weakDelegate, self] {
        if (auto delegate = weakDelegate.lock()) delegate->configurationDidUpdate(self);
    });
}

std::shared_ptr<DVAConfigurationDelegate> DVAConfiguration::delegate() const {
    std::shared_ptr<DVAConfigurationDelegate> result;
    lockQueue_->sync([&] { result = state_->delegate.lock(); });
    return result;
}

void DVAConfiguration::setDelegate(std::weak_ptr<DVAConfigurationDelegate> delegate) {
    lockQueue_->async([state = state_, delegate = std::move(delegate)] { state->delegate = delegate; });
}

std::shared_ptr<DVAConfiguration> DVAConfiguration::copy() const {
    auto copied = create();
    // One block reads both dictionaries, so no write can fall between values and priorities.
    lockQueue_->sync([&] { copied->addEntriesFromDictionaryPriorities(state_->parameters, state_->priorities); });
    return copied;
}

void DVAConfiguration::encodeWithCoder(platform::KeyedArchiver& coder) const {
    lockQueue_->sync([&] {
        coder.encodeObjectForKey(state_->parameters, kParametersKey);
        coder.encodeObjectForKey(state_->priorities, kPrioritiesKey);
    });
}

bool DVAConfiguration::initWithCoder(platform::KeyedUnarchiver& coder) {
    const platform::Dictionary* parameters = coder.decodeObjectForKey(kParametersKey).asDictionary();
    const platform::Dictionary* priorities = coder.decodeObjectForKey(kPrioritiesKey).asDictionary();
    // Without priorities nothing is restored, even when values were decoded.
    if (priorities) addEntriesFromDictionaryPriorities(parameters ? *parameters : platform::Dictionary{}, *priorities);
    return true;
}
