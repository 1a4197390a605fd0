#pragma once
// DVAInterstitialPoolRefillOnPopPolicy: the default policy. It fills a pool
// when it is registered and again after each entry added or removed, so a
// pool is topped up as soon as an entry is handed out or expires. No state;
// any thread.
#include "platform/runtime/Object.h"
#include "sdk/formats/DVAInterstitialPoolRefilling.h"

class DVAInterstitialPoolRefillOnPopPolicy : public platform::Object, public DVAInterstitialPoolRefilling {
public:
    static std::shared_ptr<DVAInterstitialPoolRefillOnPopPolicy> create() {
        return std::shared_ptr<DVAInterstitialPoolRefillOnPopPolicy>(new DVAInterstitialPoolRefillOnPopPolicy());
    }
    std::string className() const override { return "DVAInterstitialPoolRefillOnPopPolicy"; }
    const char* policyClassName() const override { return "DVAInterstitialPoolRefillOnPopPolicy"; }

    void addPool(const std::shared_ptr<DVAInterstitialPool>& pool) override {
        if (pool) pool->fill();
    }
    bool interstitialPoolDidAddEntry(const std::shared_ptr<DVAInterstitialPool>& pool) override {
        if (pool) pool->fill();
        return true;
    }
    bool interstitialPoolDidRemoveEntry(const std::shared_ptr<DVAInterstitialPool>& pool) override {
        if (pool) pool->fill();
        return true;
    }

private:
    DVAInterstitialPoolRefillOnPopPolicy() = default;
};
