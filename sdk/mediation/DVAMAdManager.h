#pragma once
// DVAMAdManager: one slot's mediation waterfall, which serves a mediation
// response through the ad networks it names. This is the interface the slot
// drives: it is made with the slot, points back at it weakly, is cancelled
// with the slot's load and asked to resize a mediated ad. The waterfall
// itself (connectors, adapters) is not part of the SDK yet: the slot ends a
// mediation response as a no-fill. Main thread.
#include "platform/runtime/Object.h"

#include <memory>

class DVAAdType;
class DVASlot;

class DVAMAdManager : public platform::Object {
public:
    static std::shared_ptr<DVAMAdManager> create() { return std::shared_ptr<DVAMAdManager>(new DVAMAdManager()); }

    std::shared_ptr<DVASlot> slot() const { return slot_.lock(); }
    void setSlot(std::weak_ptr<DVASlot> slot) { slot_ = std::move(slot); }
    // Stops the waterfall; nothing is reported afterwards.
    void cancel() {}
    // Whether the mediated adapter took the new size; no adapter takes one yet.
    bool changeAdTypeTo(const std::shared_ptr<DVAAdType>&) { return false; }

    std::string className() const override { return "DVAMAdManager"; }

private:
    DVAMAdManager() = default;
    std::weak_ptr<DVASlot> slot_;
};
