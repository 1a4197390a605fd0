#pragma once
// DVAInterstitialPoolRefillOnDismissPolicy: tops a pool up after each entry
// added, and fills all pools when a full-screen ad closes
// ("kAdModalViewControllerDidDismissFullScreen", any sender, on the posting
// thread). Registering a pool loads nothing; an entry handed out or expired
// is replaced at the next dismissal.
#include "sdk/formats/DVAInterstitialPoolGroupRefillPolicy.h"

class DVAInterstitialPoolRefillOnDismissPolicy : public DVAInterstitialPoolGroupRefillPolicy {
public:
    static std::shared_ptr<DVAInterstitialPoolRefillOnDismissPolicy> create();
    ~DVAInterstitialPoolRefillOnDismissPolicy() override;
    std::string className() const override { return "DVAInterstitialPoolRefillOnDismissPolicy"; }
    const char* policyClassName() const override { return "DVAInterstitialPoolRefillOnDismissPolicy"; }

    bool interstitialPoolDidAddEntry(const std::shared_ptr<DVAInterstitialPool>& pool) override {
        if (pool) pool->fill();
        return true;
    }

private:
    DVAInterstitialPoolRefillOnDismissPolicy() = default;
    platform::ObjectPtr dismissalObserver_;
};
