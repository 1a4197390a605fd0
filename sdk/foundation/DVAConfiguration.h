#pragma once
// DVAConfiguration: the SDK's application configuration, a thread-safe
// key-value store in which every value carries an integer priority. A write
// at a lower priority never replaces what a higher priority stored, so the
// publisher's values (999) survive the server's settings (500), while each
// source can still update its own values.
//
// Every read and write goes through one serial queue: reads synchronously,
// writes asynchronously, so writes apply in call order and a read after a
// write from the same thread sees it. The delegate hears of each change (one
// call per batch) on a global queue, after the change has been applied.
//
// It archives as "parameters" (the values) and "priorities" (the integer
// priorities); the delegate is not archived.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>

inline constexpr const char* kDVAConfigurationQueueLabel = "com.dovade.zizad.application-config";
inline constexpr std::int64_t kDVAConfigurationPublisherPriority = 999;
inline constexpr std::int64_t kDVAConfigurationServerPriority = 500;

class DVAConfiguration;

class DVAConfigurationDelegate {
public:
    virtual ~DVAConfigurationDelegate() = default;
    virtual void configurationDidUpdate(const std::shared_ptr<DVAConfiguration>& configuration) = 0;
};

class DVAConfiguration : public platform::Object, public platform::Archivable {
public:
    static std::shared_ptr<DVAConfiguration> create();

    // A copy of the value under the key; null when there is none.
    platform::Value objectForKeyedSubscript(const std::string& key) const;
    // Applies the update rule; a null value removes the key's value.
    void setObjectForKeyPriority(platform::Value value, const std::string& key, std::int64_t priority);
    // Applies the update rule to every entry at one priority; one delegate call when anything changed.
    void addEntriesFromDictionaryPriority(platform::Dictionary entries, std::int64_t priority);
    // Fills an instance nobody else can reach yet (decoding, copying): for every
    // key of `priorities` whose priority is a number, the update rule with the
    // value `values` has for it (possibly none). No queue, no delegate call.
    void addEntriesFromDictionaryPriorities(const platform::Dictionary& values, const platform::Dictionary& priorities);

    std::shared_ptr<DVAConfigurationDelegate> delegate() const;
    void setDelegate(std::weak_ptr<DVAConfigurationDelegate> delegate);

    // A new configuration with the same values and priorities, without the delegate.
    std::shared_ptr<DVAConfiguration> copy() const;

    std::string className() const override { return "DVAConfiguration"; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Fills a fresh instance; entries that are missing or not dictionaries give none.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    DVAConfiguration();

    struct State {
        platform::Dictionary parameters;
        platform::Dictionary priorities;  // key → integer; a key may have a priority and no value
        std::weak_ptr<DVAConfigurationDelegate> delegate;

        // The update rule: false when a higher priority holds the key or the
        // value is already stored; else stores value and priority.
        bool updatedBySettingValueWithPriorityForKey(const platform::Value& value, std::int64_t priority,
                                                     const std::string& key);
    };
    // Runs on the lock queue (checked): tells the delegate, if it is still there, on a global queue.
    void didUpdate(const State& state);

    // Shared with the queued blocks.
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
};
