#pragma once
// DVANativeCustomTemplateAd: the native ad whose assets the publisher
// defines. A response names a template by ID and carries named assets
// (strings, images) and optionally a video. There is no ad view and no view
// policy: the publisher draws the assets itself, asks for them by key, tells
// the ad of clicks and the impression, and may take over click handling with
// a handler of its own, which runs once the support page has answered the
// click ("nativeAdCustomClick"). Its ad type string is "3", its delegate
// protocol DVANativeCustomTemplateAdLoaderDelegate.
//
// Threads: made, loaded and read on the main thread. The pending custom
// click handler lives on the ad's serial queue "com.dovade.zizad.custom-template";
// clicks with a handler are sent to the base from that queue, and the
// publisher's handler runs on the main queue.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "sdk/native/DVAMediaContent.h"
#include "sdk/native/DVAMediaView.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/values/DVANativeAdImage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

inline constexpr const char* kDVANativeCustomTemplateQueueLabel = "com.dovade.zizad.custom-template";
inline constexpr const char* kDVANativeCustomTemplateVideoAssetKey = "_videoMediaView";
inline constexpr const char* kDVANativeCustomTemplateMediaAssetName = "native_ad_media";
inline constexpr const char* kDVANativeAdCustomClickNotification = "nativeAdCustomClick";

using DVANativeAdCustomClickHandler = std::function<void()>;

class DVANativeCustomTemplateAd : public DVANativeAd, public DVAMediatedNativeCustomTemplateAd {
public:
    // nullptr when "custom_template_id" is neither a string nor a number.
    static std::shared_ptr<DVANativeCustomTemplateAd> createWithDictionaryOptions(
        const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options);
    // The class object the ad loader uses.
    static DVALoadableClassPtr adClass();
    ~DVANativeCustomTemplateAd() override;
    std::string className() const override { return "DVANativeCustomTemplateAd"; }
    // "<DVANativeCustomTemplateAd: 0x…, availableAssetKeys:[a, b]>"
    std::string description() const override;

    // ---- Hooks of the base ----
    // The base's check, and the template ID is one the request asked for.
    bool hasValidConfigurationForRequestParameters(const platform::Dictionary& parameters) const override;
    std::string adFormatTemplateID() const override { return "3"; }
    // The base's, plus the names of the required images.
    std::set<std::string> requiredAssets() const override;
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override;
    void adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) override;
    // Moves the custom click observer from the old slot's ad view to the new one's.
    void setSlot(const DVASlotPtr& slot) override;

    // ---- The publisher's side ----
    // An unavailable key is refused with a log line. Without a handler the
    // click goes out at once; with one, a second click before the page has
    // answered the first is refused (its handler never runs). A click whose
    // page went with its web process before answering is never answered:
    // it holds no later click, and its handler never runs.
    void performClickOnAssetWithKeyCustomClickHandler(const std::string& key, DVANativeAdCustomClickHandler handler);
    void recordImpression();
    // Sorted case-insensitively.
    std::vector<std::string> availableAssetKeys() const;
    DVANativeAdImagePtr imageForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    // The video's view once the video has loaded; nullptr otherwise.
    std::shared_ptr<DVAMediaView> mediaView() const;
    const std::string& templateID() const { return templateID_; }
    std::shared_ptr<DVAMediaContent> mediaContent() const override { return mediaContent_; }
    std::shared_ptr<DVAVideoController> videoController() const override { return videoController_; }
    bool disableImageLoading() const { return disableImageLoading_; }

    // ---- Notifications ----
    void handleNativeAdCustomClick(const platform::Notification& notification);
    void handleVideoClickNotifications(const platform::Notification& notification);

private:
    DVANativeCustomTemplateAd();

    std::shared_ptr<DVANativeCustomTemplateAd> selfTemplateAd() {
        return std::static_pointer_cast<DVANativeCustomTemplateAd>(shared_from_this());
    }
    void setImageForKey(const DVANativeAdImagePtr& image, const std::string& key);
    void loadImageAssetsWithImageDictionary(const std::map<std::string, DVANativeAdImagePtr>& images);
    void beginObservingVideoClickNotifications();
    void removeCustomClickObserver();

    bool disableImageLoading_ = false;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    std::map<std::string, DVANativeAdImagePtr> optionalImages_;
    std::map<std::string, DVANativeAdImagePtr> requiredImages_;
    std::map<std::string, DVANativeAdImagePtr> imageAssets_;
    std::map<std::string, std::string> stringAssets_;
    std::shared_ptr<DVAMediaContent> mediaContent_;
    std::shared_ptr<DVAVideoController> videoController_ = DVAVideoController::create();
    std::shared_ptr<DVAMediaView> mediaView_;
    std::set<std::string> availableAssetKeys_;
    // The custom click waiting for the page's answer.
    struct PendingCustomClick {
        DVANativeAdCustomClickHandler handler;
        // The support page load whose page the click's script ran in; none
        // while the script waits for the page to be back.
        std::optional<std::uint64_t> supportPageLoad;
        std::uint64_t clicks = 0;  // tells a later click's run from this one's
    };
    // Lock queue only; shared with the queue's blocks.
    std::shared_ptr<PendingCustomClick> customClickHandler_ = std::make_shared<PendingCustomClick>();
    std::string templateID_;
    std::weak_ptr<platform::View> observedSlotAdView_;
    platform::ViewPtr observedMediaView_;
};
