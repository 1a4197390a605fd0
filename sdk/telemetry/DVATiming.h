#pragma once
// DVATiming: one named interval measured in milliseconds of the SDK's
// monotonic clock (DVAAbsoluteAwakeTimeInMilliseconds).
//
// `start` and `end` read the clock on the caller's thread and apply the
// reading asynchronously on the timing's serial queue; reads are synchronous
// on that queue, so a read after `start` on the same thread sees the new
// start. The timing persists as a dictionary (see DVATimingManager). Stored
// timestamps come from the process that stored them, whose clock began at 1:
// a timing restored in a later process may lie in this process's future, and
// then reads 0 elapsed rather than a negative (wrapped) value.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVATimingQueueLabel = "com.dovade.zizad.timing";
// Keys of the dictionary form.
inline constexpr const char* kDVATimingCategoryKey = "category";
inline constexpr const char* kDVATimingStartKey = "start";
inline constexpr const char* kDVATimingEndKey = "end";
inline constexpr const char* kDVATimingExplicitEndKey = "explicitEnd";

class DVATiming : public platform::Object {
public:
    // No category gives "DVATiming (0x…)", named after the object's address.
    static std::shared_ptr<DVATiming> createWithCategory(std::optional<std::string> category);
    // Category, start, end and explicit end from the dictionary form; missing
    // or negative timestamps read as 0, a missing explicit end as NO.
    static std::shared_ptr<DVATiming> createWithDictionaryRepresentation(const platform::Dictionary& dictionary);
    static std::shared_ptr<DVATiming> create() { return createWithCategory(std::nullopt); }

    // {"category", "start", "end", "explicitEnd"}, read on the queue.
    platform::Dictionary dictionaryRepresentation() const;

    // Starts (again): start = now, end = 0.
    void start();
    // Ends a started timing: end = now. Nothing for a timing never started.
    void end();

    std::uint64_t startTimestamp() const;
    std::uint64_t endTimestamp() const;
    // end − start once ended (0 when never started); while running 0 with an
    // explicit end, else now − start, and 0 when now is before the start.
    unsigned long elapsedMilliseconds() const;
    // elapsedMilliseconds as decimal text.
    std::string elapsedMillisecondsString() const;

    const std::string& category() const { return category_; }
    bool explicitEnd() const { return explicitEnd_.load(); }
    void setExplicitEnd(bool explicitEnd) { explicitEnd_.store(explicitEnd); }
    // Plain stores, outside the queue.
    void setStartTimestamp(std::uint64_t timestamp) { startTimestamp_.store(timestamp); }
    void setEndTimestamp(std::uint64_t timestamp) { endTimestamp_.store(timestamp); }

    std::string className() const override { return "DVATiming"; }

private:
    DVATiming() = default;
    std::shared_ptr<DVATiming> self();

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::atomic<bool> explicitEnd_{false};
    std::string category_;
    // Written by queued blocks and by the plain setters.
    std::atomic<std::uint64_t> startTimestamp_{0};
    std::atomic<std::uint64_t> endTimestamp_{0};
};
