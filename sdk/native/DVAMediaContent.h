#pragma once
// DVAMediaContent: the video of a native ad. A web page of its own, the
// video support page, plays it: the content loads that page into a private
// slot (not reloadable, configured as a banner; made by the first load of a
// video description, so content without a video costs no web view), and
// when the page says "jsLoaded" hands it the ad's video description
// ("dovade.zoro.nativeAds.renderVideo(description);"). Once the page has
// loaded, the slot's ad view is the media view and its video controller the
// ad's video controller; before that the placeholder image (when there is
// one) stands in. A load ends once, on a later main-queue turn: loaded, its
// error, or a time-out ("/dovade/ads/zads:native_video_load_timeout" seconds,
// else 10, on the clock). A failed load may be started again. A loaded page
// that went with its web process is loaded again and given the video again
// (kDVAMediaContentQuickReloadLimit times at most in a row, each within
// kDVAMediaContentQuickReloadIntervalMilliseconds of the one before, so that
// a page that takes its process down as it plays does not take every page of
// that process down again and again); while the application is in the
// background, where slots load nothing, the page waits until it is active.
//
// Content whose video another party shows (a mediated ad's own view) is
// given its media view and video flag directly (setMediaView,
// setHasVideoContent) and loads nothing.
//
// Main thread only.
#include "platform/dispatch/Seconds.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "sdk/foundation/DVAApplicationActiveWaiter.h"
#include "sdk/foundation/DVAQuickRepeatLimit.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVALoadable.h"
#include "sdk/values/DVANativeAdImage.h"
#include "sdk/values/DVAVideoOptions.h"

#include <cstdint>
#include <memory>
#include <optional>

class DVAAdViewVideoController;
class DVAMediaContent;

inline constexpr const char* kDVANativeVideoSupportPagePath = "/mads/static/mad/sdk/native/native_video_ads.html";
inline constexpr const char* kDVANativeVideoSupportURLKey = "/dovade/ads/native_ad_video_support_url";
inline constexpr const char* kDVANativeVideoLoadTimeoutKey = "/dovade/ads/zads:native_video_load_timeout";
inline constexpr const char* kDVAMediaViewScrollViewDisableKey = "/dovade/ads/dva:media_view_scrollview_disable";
inline constexpr platform::Seconds kDVANativeVideoDefaultLoadTimeout{10.0};
inline constexpr const char* kDVAMediaContentJSLoadedMessage = "jsLoaded";
inline constexpr std::uint32_t kDVAMediaContentQuickReloadLimit = 3;
inline constexpr std::uint64_t kDVAMediaContentQuickReloadIntervalMilliseconds = 10000;

class DVAMediaContentDelegate {
public:
    virtual ~DVAMediaContentDelegate() = default;
    // Optional: answers false when not implemented.
    virtual bool mediaContentDidLoadVideoWithSize(const std::shared_ptr<DVAMediaContent>& content, platform::Size size) {
        return false;
    }
};

class DVAMediaContent : public platform::Object,
                        public DVASlotAdEventDelegate,
                        public DVASlotAdLoadDelegate,
                        public DVASlotDelegate {
public:
    // Content for an ad's video description (or none: its load then fails),
    // with an optional placeholder image and video options (copied).
    static std::shared_ptr<DVAMediaContent> createWithVideoDictionaryPlaceholderImageVideoOptions(
        const std::optional<platform::Dictionary>& video, const DVANativeAdImagePtr& placeholderImage,
        const std::shared_ptr<DVAVideoOptions>& videoOptions);
    static std::shared_ptr<DVAMediaContent> createWithVideoDictionary(const platform::Dictionary& video) {
        return createWithVideoDictionaryPlaceholderImageVideoOptions(video, nullptr, nullptr);
    }
    // Content without a video description.
    static std::shared_ptr<DVAMediaContent> create() {
        return createWithVideoDictionaryPlaceholderImageVideoOptions(std::nullopt, nullptr, nullptr);
    }
    ~DVAMediaContent() override;
    std::string className() const override { return "DVAMediaContent"; }

    const std::optional<platform::Dictionary>& videoDictionary() const { return configuration_; }
    const DVANativeAdImagePtr& placeholderImage() const { return placeholderImage_; }
    const std::shared_ptr<DVAVideoOptions>& videoOptions() const { return videoOptions_; }
    bool hasLoaded() const { return hasLoaded_; }

    // Loads the video page; see the class comment. While a load is pending a
    // new call gets code 11 "Video load request already in progress." and
    // the pending load goes on.
    void loadVideoWithCompletionHandler(DVAAssetCompletionHandler handler);

    // The video page's ad view once loaded; before, the placeholder's image
    // view (made once) or nullptr. A media view set directly wins.
    platform::ViewPtr mediaView();
    void setMediaView(const platform::ViewPtr& view) { mediaView_ = view; }
    // The video page's controller once loaded, else nullptr.
    std::shared_ptr<DVAAdViewVideoController> videoController() const;
    // The page reported a video (or the flag was set directly).
    bool hasVideoContent() const;
    void setHasVideoContent(bool value) { hasVideoContent_ = value; }

    // Takes the pending handler and calls it on a later main-queue turn; without one, nothing happens.
    void notifyVideoLoadCompletedWithError(const std::optional<platform::Error>& error);
    void handleJavaScriptLoadedNotification(const platform::Notification& notification);

    // Slot callbacks.
    bool slotFinishedLoadingAdContent(const DVASlotPtr& slot) override;
    bool slotDidFailToLoadAdContentWithError(const DVASlotPtr& slot, const platform::Error& error) override;
    std::optional<platform::Rect> frameInInterface() override;
    bool slotDidLoadVideoWithSize(const DVASlotPtr& slot, platform::Size size) override;

    std::shared_ptr<DVAMediaContentDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAMediaContentDelegate>& delegate) { delegate_ = delegate; }
    // The private slot; nullptr until a video load starts.
    const DVASlotPtr& slot() const { return slot_; }

    // The user-defaults address when it is a web address, else the
    // deployment's ad server's video support page.
    static platform::URLPtr videoSupportURL();

private:
    DVAMediaContent() = default;

    std::shared_ptr<DVAMediaContent> selfContent() {
        return std::static_pointer_cast<DVAMediaContent>(shared_from_this());
    }
    static platform::Seconds loadTimeout();
    // The private slot, made once, with the content as its delegates and
    // observer of its page's "jsLoaded".
    void makeSlot();
    // The slot loads the video support page, once the application is active.
    void loadVideoPage();
    // The loaded page is gone (or its reload failed): loads it again, unless
    // it went too often in a row.
    void reloadVideoPage();

    std::optional<platform::Dictionary> configuration_;
    DVANativeAdImagePtr placeholderImage_;
    std::shared_ptr<platform::ImageView> placeholderImageView_;
    bool hasLoaded_ = false;
    // Reloads of the page in a row, each soon after the one before.
    DVAQuickRepeatLimit videoPageReloads_{kDVAMediaContentQuickReloadLimit,
                                          kDVAMediaContentQuickReloadIntervalMilliseconds};
    DVAApplicationActiveWaiter videoPageAwaitingActiveApplication_;
    DVAAssetCompletionHandler completionHandler_;
    // Counts the loads that armed a time-out: a load's time-out ends only that load.
    std::uint64_t timedLoads_ = 0;
    std::shared_ptr<DVAVideoOptions> videoOptions_;
    std::weak_ptr<DVAMediaContentDelegate> delegate_;
    DVASlotPtr slot_;
    platform::ViewPtr observedAdView_;
    platform::ViewPtr mediaView_;
    bool hasVideoContent_ = false;
};
