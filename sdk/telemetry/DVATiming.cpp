/*
 * Measures one interval from clock readings that callers take and a serial queue applies in order.
 * A start clears the end, so an end earlier than the start marks a timing that is still running,
 * and the elapsed time is worked out from that pair on demand. The dictionary form carries the
 * same fields out and back in, with unusable timestamps read as 0, the value for never started.
 */
#include "sdk/telemetry/DVATiming.h"

#include "sdk/foundation/DVAAbsoluteTime.h"

#include <cstdio>

namespace {

// A stored timestamp: absent, negative or non-numeric values read as 0.
std::uint64_t storedTimestamp(const platform::Value& value) {
    if (!value.isNumber()) return 0;
    std::int64_t stamp = value.integerValue();
    // The sign is checked before the cast, because -5 turned into an unsigned number would become
    // a huge timestamp.
    return stamp > 0 ? static_cast<std::uint64_t>(stamp) : 0;
}

} // namespace

std::shared_ptr<DVATiming> DVATiming::createWithCategory(std::optional<std::string> category) {
    std::shared_ptr<DVATiming> timing(new DVATiming());
    if (category) {
        timing->category_ = std::move(*category);
    } else {
        char name[64];
        // The address is only known once the object exists, so the default name is made here and
        // not passed in.
        std::snprintf(name, sizeof name, "%s (%p)", timing->className().c_str(), static_cast<void*>(timing.get()));
        timing->category_ = name;
    }
    timing->lockQueue_ = platform::DispatchQueue::createSerial(kDVATimingQueueLabel);
    return timing;
}

std::shared_ptr<DVATiming> DVATiming::createWithDictionaryRepresentation(const platform::Dictionary& dictionary) {
    const platform::Value& category = dictionary.get(kDVATimingCategoryKey);
    auto timing = createWithCategory(category.isString() ? std::optional<std::string>(*category.asString())
                                                         : std::nullopt);
    // Stored directly, without the queue, because no other thread can know the new timing yet.
    timing->startTimestamp_ = storedTimestamp(dictionary.get(kDVATimingStartKey));
    timing->endTimestamp_ = storedTimestamp(dictionary.get(kDVATimingEndKey));
    timing->explicitEnd_ = dictionary.get(kDVATimingExplicitEndKey).boolValue();
    return timing;
}

std::shared_ptr<DVATiming> DVATiming::self() { return std::static_pointer_cast<DVATiming>(shared_from_this()); }

platform::Dictionary DVATiming::dictionaryRepresentation() const {
    platform::Dictionary dictionary;
    // One block reads all fields, so no queued start or end can fall between them; the plain
    // setters still can.
    lockQueue_->sync([&] {
        dictionary = {{kDVATimingCategoryKey, category_},
                      {kDVATimingStartKey, static_cast<unsigned long long>(startTimestamp_.load())},
                      {kDVATimingEndKey, static_cast<unsigned long long>(endTimestamp_.load())},
                      {kDVATimingExplicitEndKey, explicitEnd_.load()}};
    });
    return dictionary;
}

void DVATiming::start() {
    // The clock is read before queueing, so time spent waiting in the queue does not shift the
    // start.
    const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
    lockQueue_->async([self = self(), now] {
        self->startTimestamp_ = now;
        self->endTimestamp_ = 0;
    });
}

void DVATiming::end() {
    const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
    lockQueue_->async([self = self(), now] {
        // Checked inside the block, where a start queued just before has already been applied.
        // Ending twice keeps the later reading.
        if (self->startTimestamp_ == 0) return;
        self->endTimestamp_ = now;
    });
}

std::uint64_t DVATiming::startTimestamp() const {
    std::uint64_t stamp = 0;
    lockQueue_->sync([&] { stamp = startTimestamp_; });
    return stamp;
}

std::uint64_t DVATiming::endTimestamp() const {
    std::uint64_t stamp = 0;
    lockQueue_->sync([&] { stamp = endTimestamp_; });
    return stamp;
}

unsigned long DVATiming::elapsedMilliseconds() const {
    std::uint64_t elapsed = 0;
    lockQueue_->sync([&] {
        // Both values are read once into locals, so a plain setter running meanwhile cannot change
        // them between the comparison and the subtraction.
        const std::uint64_t start = startTimestamp_, end = endTimestamp_;
        // Start 100 and end 350 give 250, and 0 with 0 gives 0. A running timing has start 100 and
        // end 0 and goes to the other branch.
        if (end >= start) {
            elapsed = end - start;  // ended, or never started
        } else if (!explicitEnd_) {
            // A start restored from an earlier process may be later than now.
            const std::uint64_t now = DVAAbsoluteAwakeTimeInMilliseconds();
            // With a restored start of 5000 and a clock at 1200 the unsigned difference would
            // wrap, so the result is 0.
            elapsed = now > start ? now - start : 0;
        }
    });
    return static_cast<unsigned long>(elapsed);
}

std::string DVATiming::elapsedMillisecondsString() const { return std::to_string(elapsedMilliseconds()); }
