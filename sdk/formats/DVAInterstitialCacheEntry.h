#pragma once
// DVAInterstitialCacheEntry: one prefetched interstitial. It makes and
// configures a slot as an interstitial's slot, starts the load at once and
// remembers whether the load succeeded or failed. When an interstitial takes
// the entry (DVAInterstitial's cache path) the slot moves to it with its state.
//
// Every entry sends one CSI report ("cache_rq") carrying "cache:load" or
// "cache:fail" (creation to the slot's result) and "cache:pop" (creation to
// hand-over) or "cache:discard" (creation to release).
//
// Threads: made, driven and handed over on the main thread. Its pool may let
// go of it on another thread: the slot is then torn down and released on the
// main queue, and the discard report is sent from there.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/mediation/DVAAdMediationDelegate.h"
#include "sdk/request/DVASlot.h"

#include <memory>
#include <optional>
#include <string>

class DVACSITimeRecorder;

inline constexpr const char* kDVAInterstitialCacheRequestAction = "cache_rq";
inline constexpr const char* kDVAInterstitialCacheOrigin = "cache";

class DVAInterstitialCacheEntry : public platform::Object,
                                  public DVASlotDelegate,
                                  public DVAAdMediationDelegate,
                                  public DVASlotAdLoadDelegate,
                                  public DVASlotAdResponseDelegate {
public:
    // Main thread: builds the slot and starts loading a copy of the request (origin "cache").
    static std::shared_ptr<DVAInterstitialCacheEntry> createWithRequest(const DVARequestPtr& request,
                                                                       const std::string& adUnitID);
    ~DVAInterstitialCacheEntry() override;
    std::string className() const override { return "DVAInterstitialCacheEntry"; }

    // The slot; nullptr once it has moved to an interstitial.
    const DVASlotPtr& slot() const { return slot_; }
    bool loaded() const { return loaded_; }
    const std::optional<platform::Error>& error() const { return error_; }

    // Main thread: the slot now belongs to an interstitial. Closes the report ("cache:pop") and lets go of the slot.
    void slotDidMoveToPlacement();

    // Sends the recorder's report through the default CSI configuration; nothing for nullptr.
    static void sendCSIPingForTimeRecorder(const std::shared_ptr<DVACSITimeRecorder>& recorder);

    // ---- DVASlotDelegate.
    std::optional<bool> slotShouldLoadRequestError(const DVASlotPtr&, const DVARequestPtr&, platform::Error*) override {
        return true;
    }
    // ---- DVASlotAdLoadDelegate.
    bool slotFinishedLoadingAdContent(const DVASlotPtr& slot) override;
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr& slot, const platform::Error& error) override;
    // ---- DVASlotAdResponseDelegate: with the orientation flag on, an ad the app cannot show fails with code 13.
    std::optional<bool> slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad,
                                                         platform::Error* error) override;
    // A mediation response is served through interstitial network connectors, by the entry while it holds the
    // slot (the interstitial that takes the slot takes this part too).
    bool slotWillProcessMediatedAdResponse(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad) override;
    // ---- DVAAdMediationDelegate.
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& network) override;

private:
    DVAInterstitialCacheEntry() = default;
    void start(const DVARequestPtr& request, const std::string& adUnitID);

    std::shared_ptr<DVACSITimeRecorder> timeRecorder_;  // nullptr once the report is sent
    bool loaded_ = false;
    DVASlotPtr slot_;
    std::optional<platform::Error> error_;
};
