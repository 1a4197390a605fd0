#pragma once
// DVACorrelator: a correlation id that a publisher shares among several ad
// views or interstitials so that their requests carry the same
// "correlation_id"; reset starts a new correlation group. Ids lie in
// 2 … 2^32 − 2 (never 0, 1 or 2^32 − 1), so a slot with a correlator always
// sends one.
//
// Any thread: the id lives on the serial queue "com.dovade.zizad.correlator";
// reads are synchronous and resets asynchronous, so a read after a reset on
// the same thread sees the new id.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>

inline constexpr const char* kDVACorrelatorQueueLabel = "com.dovade.zizad.correlator";

class DVACorrelator : public platform::Object {
public:
    static std::shared_ptr<DVACorrelator> create();
    // Draws a new id. The draw may give back the current id (one chance in
    // 2^32 − 3); callers rely only on the range.
    void reset();
    std::uint32_t correlationID() const;

    std::string className() const override { return "DVACorrelator"; }

private:
    DVACorrelator();
    // r uniform in 0 … 2^32 − 3, stored as r + 2; r + 1 equal to the current id keeps it.
    static std::uint32_t nextIDAfter(std::uint32_t current);

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Lock queue only; shared with the queue's blocks.
    std::shared_ptr<std::uint32_t> correlationID_ = std::make_shared<std::uint32_t>(0);
};
