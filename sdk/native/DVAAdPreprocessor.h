#pragma once
// DVAAdPreprocessor: runs one native response through the native ads
// support page before the ad loader builds an ad from it. It loads the page
// into a slot of its own, waits for the page's "jsLoaded", hands the page the
// response text and the SDK's environment
// ("dovade.zoro.nativeAds.preProcessJsonZmsg(response, environment)") and
// waits for "nativeAdPreProcess", whose "success" holds the processed ad
// configuration as JSON. On success its slot, with the page still loaded,
// goes to the native ad, which reports clicks and impressions to the same
// page. Five seconds after the page has loaded without an answer, it gives up.
// Slots load nothing while the application is in the background: a response
// processed then has its page loaded once the application is active again.
//
// Main thread: the page's messages arrive there as notifications from the
// slot's ad view, and the completion handler runs on a later main-queue turn,
// at most once. Nothing here keeps the preprocessor alive: its owner (the ad
// loader) holds it until the handler has run.
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/foundation/DVAApplicationActiveWaiter.h"
#include "sdk/request/DVASlot.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAAdPreprocessorJSLoadedMessage = "jsLoaded";
inline constexpr const char* kDVAAdPreprocessorPreProcessMessage = "nativeAdPreProcess";
inline constexpr platform::Seconds kDVAAdPreprocessorTimeout{5.0};

class DVAAdPreprocessor : public platform::Object, public DVASlotAdLoadDelegate {
public:
    // The processed configuration (or nullopt), the slot holding the page
    // (or nullptr) and the failure (or nullopt).
    using CompletionHandler = std::function<void(const std::optional<platform::Dictionary>& configuration,
                                                 const DVASlotPtr& slot, const std::optional<platform::Error>& error)>;

    static std::shared_ptr<DVAAdPreprocessor> createWithAdUnitID(const std::optional<std::string>& adUnitID);
    ~DVAAdPreprocessor() override;
    std::string className() const override { return "DVAAdPreprocessor"; }

    // Checks that the text is JSON (else the handler gets the decoding error
    // and nothing loads), then loads the support page in the slot.
    void preprocessNativeAdJSONCompletionHandler(const std::optional<std::string>& json, CompletionHandler handler);
    // The environment the page is told: {"sdk_version": …}; "{}" when it cannot be written.
    static std::string environmentJSONString();

    void handleJavaScriptLoadedNotification(const platform::Notification& notification);
    void handlePreprocessorNotification(const platform::Notification& notification);
    // The single exit: on a later main-queue turn, the handler (when there
    // still is one) is taken, the slot stops reporting here, and the handler runs.
    void callAndClearCompletionHandlerWithAdConfigurationSlotError(const std::optional<platform::Dictionary>& configuration,
                                                                   const DVASlotPtr& slot,
                                                                   const std::optional<platform::Error>& error);

    bool slotFinishedLoadingAdContent(const DVASlotPtr& slot) override;
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr& slot, const platform::Error& error) override;

    const DVASlotPtr& slot() const { return slot_; }
    const std::optional<std::string>& nativeAdJSON() const { return nativeAdJSON_; }

private:
    DVAAdPreprocessor() = default;

    std::shared_ptr<DVAAdPreprocessor> selfPreprocessor() {
        return std::static_pointer_cast<DVAAdPreprocessor>(shared_from_this());
    }
    // The slot loads the support page, or, when it refused to (the
    // application is in the background), does so once it is active again.
    void loadSupportPage();

    DVASlotPtr slot_;
    DVAApplicationActiveWaiter supportPageAwaitingActiveApplication_;
    std::shared_ptr<platform::View> observedAdView_;
    CompletionHandler completionHandler_;
    std::optional<std::string> nativeAdJSON_;
};
