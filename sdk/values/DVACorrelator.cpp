/*
 * Draws random correlation ids and keeps the current one in shared storage that is reached through
 * a serial queue once construction is done.
 */
#include "sdk/values/DVACorrelator.h"

#include "platform/foundation/Random.h"

namespace {
constexpr std::uint32_t kDrawBound = 4294967293u;  // 2^32 − 3
} // namespace

std::shared_ptr<DVACorrelator> DVACorrelator::create() { return std::shared_ptr<DVACorrelator>(new DVACorrelator()); }

DVACorrelator::DVACorrelator() : lockQueue_(platform::DispatchQueue::createSerial(kDVACorrelatorQueueLabel)) {
    *correlationID_ = platform::Random::uniform(kDrawBound) + 2;
}

std::uint32_t DVACorrelator::nextIDAfter(std::uint32_t current) {
    std::uint32_t r = platform::Random::uniform(kDrawBound);
    // Draws are small enough that neither sum wraps round to 0.
    return r + 1 == current ? current : r + 2;
}

void DVACorrelator::reset() {
    // Captures the id's storage instead of this, so a pending reset can outlive the correlator.
    lockQueue_->async([id = correlationID_] { *id = nextIDAfter(*id); });
}

std::uint32_t DVACorrelator::correlationID() const {
    std::uint32_t id = 0;
    lockQueue_->sync([&] { id = *correlationID_; });
    return id;
}
