#pragma once
// DVANativeAd: the base of the native ads the ad loader delivers (app install
// and content ads). It holds what they share: the ad's dictionary from the
// processed response with the tracking data in it, the slot whose ad view
// still holds the native ads support page (handed over by the preprocessor),
// the bookkeeping that decides when every requested asset has loaded and
// whether the ad failed, the clicks and the impression it reports to the
// support page's script, and the slot's screen events, which it passes to
// the publisher's delegate. It also picks the ad class of a processed
// response. An ad made from another network's native ad (mediation) keeps
// the DVAMediatedNativeAd behind it: clicks, the impression and the views it
// is shown in go to that network unless its adapter handles them, and the
// network's own events arrive as notifications for its ad.
//
// Threads: made, loaded and read on the main thread (platform::assertIsMainThread
// guards the asset bookkeeping). A click may be reported from any thread; it
// reads only fields that never change after creation and hops to the main
// thread for the page. The handler list and the started flag live on the
// ad's serial queue "com.dovade.zizad.native-ad"; the handlers always run on
// a later main-queue turn, never inside the call that completed the loading.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "sdk/foundation/DVAApplicationActiveWaiter.h"
#include "sdk/mediation/DVAMediatedNativeAdProtocols.h"
#include "sdk/native/DVAMediaContent.h"
#include "sdk/native/DVANativeAdViewPolicyDelegate.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVALoadable.h"
#include "sdk/video/DVAVideoController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DVAMAdNetworkConfig;
class DVAMAdNetworkConnector;
class DVAMConfig;
class DVANativeAd;
class DVAMediatedNativeAd;
class DVANativeAdAttribution;
class DVANativeAdImage;
class DVANativeAdImageAdLoaderOptions;
class DVAOverlayView;

inline constexpr const char* kDVANativeAdQueueLabel = "com.dovade.zizad.native-ad";
inline constexpr const char* kDVANativeAdSupportURLKey = "/dovade/ads/native_ad_support_url";
inline constexpr const char* kDVANativeAdSupportPagePath = "/mads/static/mad/sdk/native/native_ads.html";
// How many reports wait at most for a support page that is being loaded again.
inline constexpr std::size_t kDVANativeAdMaxScriptsAwaitingSupportPage = 32;
// The asset name a native ad's video loads under.
inline constexpr const char* kDVANativeAdMediaAssetName = "native_ad_media";
// The ad network an ad built from a response belongs to: the SDK's own.
inline constexpr const char* kDVANativeAdOwnNetworkClassName = "DVAMAdapterDovadeZiZadAds";
// The SDK version the support page's script is told.
inline constexpr const char* kDVANativeAdSDKVersion = "7.17.0";

// The publisher's delegate of one native ad; every method optional (default: not implemented).
class DVANativeAdDelegate {
public:
    virtual ~DVANativeAdDelegate() = default;
    virtual bool nativeAdWillPresentScreen(const std::shared_ptr<DVANativeAd>&) { return false; }
    virtual bool nativeAdWillDismissScreen(const std::shared_ptr<DVANativeAd>&) { return false; }
    virtual bool nativeAdDidDismissScreen(const std::shared_ptr<DVANativeAd>&) { return false; }
    virtual bool nativeAdWillLeaveApplication(const std::shared_ptr<DVANativeAd>&) { return false; }
    virtual bool nativeAdDidRecordImpression(const std::shared_ptr<DVANativeAd>&) { return false; }
    virtual bool nativeAdDidRecordClick(const std::shared_ptr<DVANativeAd>&) { return false; }
};

// A boolean as the number 1 or 0.
platform::Value DVANumberFromBOOL(bool value);
// "2011" and "1009" name the media asset; "2012" and "1010" the AdChoices asset.
bool DVANativeAdAssetNameIsMedia(const std::string& name);
bool DVANativeAdAssetNameIsAdChoices(const std::string& name);

class DVANativeAd : public platform::Object,
                    public virtual DVAMediatedNativeAdProtocol,
                    public DVALoadable,
                    public DVASlotAdEventDelegate,
                    public DVANativeAdViewPolicyDelegate {
public:
    ~DVANativeAd() override = default;
    std::string className() const override { return "DVANativeAd"; }

    // ---- Class side ----
    // The first element of "ads" when that is a dictionary; else nullopt.
    static std::optional<platform::Dictionary> firstAdObjectInAdConfigurationDictionary(
        const platform::Dictionary& configuration);
    // The class for the first ad's "type" and "template_id" (a number or a
    // text holding one); nullptr when anything is missing or unknown.
    static DVALoadableClassPtr classFromAdConfigurationDictionary(const platform::Dictionary& configuration);
    // The user-defaults address when it is an http(s) URL; else the built-in
    // page on the deployment's ad servers.
    static platform::URLPtr supportHTMLURL();
    // A native connector for a network whose response type is "native"; nullptr otherwise.
    static std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig);

    // ---- Hooks of the ad types ----
    virtual bool hasValidConfigurationForRequestParameters(const platform::Dictionary&) const { return true; }
    virtual std::string adFormatTemplateID() const { return ""; }
    // The asset names whose failure fails the ad.
    virtual std::set<std::string> requiredAssets() const { return {}; }
    // Registers the handler; the ad types call it first, then start their loads.
    void loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) override;
    // Keeps a different slot, becomes its ad event delegate and gives its ad
    // view the root view controller.
    virtual void setSlot(const DVASlotPtr& slot);

    // ---- Asset bookkeeping (main thread) ----
    // True until asset loading has started.
    bool shouldLoadAssets() const;
    void addAssetWithNameToRequestedAssets(const std::string& name);
    void finishedLoadingAssetWithName(const std::optional<std::string>& name);
    void failedToLoadAssetWithName(const std::string& name);
    void notifyLoadingDelegateIfAllRequestedAssetsHaveLoaded();
    void callAndClearAssetLoadCompletionHandlersWithError(const std::optional<platform::Error>& error);
    const std::set<std::string>& requestedAssets() const { return requestedAssets_; }
    const std::set<std::string>& completedAssets() const { return completedAssets_; }
    bool failedToLoadARequiredAsset() const { return failedToLoadARequiredAsset_; }

    // ---- Reporting ----
    // Any thread. "dovade.zoro.nativeAds.handleClickZmsg(json)" in the slot's
    // page, with the environment plus "ad" and "click"; nothing without an
    // asset name, a dictionary or a slot.
    virtual void performClickOnViewAssetNameEnvironment(const std::shared_ptr<platform::View>& view,
                                                const std::optional<std::string>& assetName,
                                                const platform::Dictionary& environment);
    // Only the first call counts: the debug ping, then
    // "dovade.zoro.nativeAds.handleImpressionPing(json)" with the environment plus "ad".
    virtual void recordImpressionWithEnvironment(const platform::Dictionary& environment);
    bool hasRecordedImpression() const { return hasRecordedImpression_; }
    // Only with "/dovade/ads/debug_signal_data_url" set, the application in
    // debug mode and debug signals in the ad.
    void pingDebugSignal();

    // ---- What the native ad views show (the ad types with a view answer them) ----
    // The AdChoices content for the ad view's corner; nullptr: none.
    virtual platform::ViewPtr adChoicesContentView() { return nullptr; }
    // The overlay laid over the ad view; nullptr: none.
    virtual std::shared_ptr<DVAOverlayView> overlayView() const { return nullptr; }
    // The ad's media; nullptr: none.
    virtual std::shared_ptr<DVAMediaContent> mediaContent() const { return nullptr; }
    // The publisher's handle on the ad's video: bound to the video page's
    // controller once the video has loaded; nullptr for ads without one.
    virtual std::shared_ptr<DVAVideoController> videoController() const { return nullptr; }

    // ---- View policy events: the mediated ad (if any) hears that the ad was
    // rendered in a view, or taken out of it.
    void nativeAdViewPolicyDidBeginTrackingView(const std::shared_ptr<DVANativeAdViewPolicy>&,
                                                const std::shared_ptr<platform::View>& view) override;
    void nativeAdViewPolicyDidUnloadNativeAdFromView(const std::shared_ptr<DVANativeAdViewPolicy>&,
                                                     const std::shared_ptr<DVANativeAd>&,
                                                     const std::shared_ptr<platform::View>& view) override;

    // ---- Mediated ads ----
    // The other network's ad behind this one; nullptr for the SDK's own ads.
    const std::shared_ptr<DVAMediatedNativeAd>& mediatedNativeAd() const { return mediatedNativeAd_; }
    void setMediatedNativeAd(std::shared_ptr<DVAMediatedNativeAd> ad) { mediatedNativeAd_ = std::move(ad); }
    // The network's events reported through DVAMediatedNativeAdNotificationSource,
    // observed for the network's ad (while this ad lives).
    void observeNotificationsFromMediatedNativeAd();
    void stopObservingMediatedNativeAd();
    // DVAMediatedNativeAdProtocol: an ad of the SDK has no adapter delegate.
    std::shared_ptr<DVAMediatedNativeAdDelegate> mediatedNativeAdDelegate() const override { return nullptr; }
    platform::Dictionary extraAssets() const override { return extraAssets_; }

    // ---- Slot events (passed to the delegate on the main thread) ----
    bool slotWillPresentScreen(const DVASlotPtr&) override;
    bool slotWillDismissScreen(const DVASlotPtr&) override;
    bool slotDidDismissScreen(const DVASlotPtr&) override;
    bool slotWillLeaveApplication(const DVASlotPtr&) override;
    bool slotDidRecordImpression(const DVASlotPtr&) override;
    bool slotDidRecordClick(const DVASlotPtr&) override;

    // ---- Fields ----
    const std::optional<platform::Dictionary>& adConfiguration() const { return adConfiguration_; }
    const DVASlotPtr& slot() const { return slot_; }
    std::shared_ptr<DVANativeAdDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVANativeAdDelegate>& delegate) { delegate_ = delegate; }
    platform::ViewControllerPtr rootViewController() const { return rootViewController_.lock(); }
    void setRootViewController(const platform::ViewControllerPtr& controller);
    const std::optional<std::string>& adUnitID() const { return adUnitID_; }
    void setAdUnitID(std::optional<std::string> adUnitID) { adUnitID_ = std::move(adUnitID); }
    const std::string& adNetworkClassName() const { return adNetworkClassName_; }
    std::int64_t attributionCorner() const { return attributionCorner_; }
    bool publisherRenderAdChoicesAllowed() const { return publisherRenderAdChoicesAllowed_; }
    void setPublisherRenderAdChoicesAllowed(bool allowed) { publisherRenderAdChoicesAllowed_ = allowed; }
    void setAdNetworkClassName(std::string name) { adNetworkClassName_ = std::move(name); }
    const std::optional<std::string>& debugSignalInformation() const { return debugSignalInformation_; }
    const std::optional<std::string>& dovadeClickTrackingURLString() const { return dovadeClickTrackingURLString_; }
    const std::set<std::string>& thirdPartyClickTrackingURLs() const { return thirdPartyClickTrackingURLs_; }
    const std::set<std::string>& impressionTrackingURLs() const { return impressionTrackingURLs_; }
    const platform::Array& clickActions() const { return clickActions_; }

protected:
    DVANativeAd();
    // The common set-up for an ad from a response; the ad types call it first.
    void initWithDictionaryOptions(const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options);
    // The common set-up for an ad made from another network's ad; the ad
    // types call it first, and observeNotificationsFromMediatedNativeAd once
    // the ad is complete.
    void initWithMediatedNativeAdOptions(const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd,
                                         const DVAAdLoaderOptionsByClass& options);
    std::shared_ptr<DVANativeAd> selfAd() { return std::static_pointer_cast<DVANativeAd>(shared_from_this()); }
    // The image and attribution loads of the fixed-layout ad types, while
    // shouldLoadAssets: the icon (or logo) under `iconName`, each image under
    // "%p:%@" (its address and URL; each success joins `availableImages`, in
    // the order the loads end) and the attribution under "attribution". With
    // image loading disabled every image joins `availableImages` at once and
    // nothing is downloaded. `availableImages` is a field of the ad itself:
    // a load that ends after the ad is gone touches nothing.
    void loadImageAndAttributionAssets(const std::string& iconName, const std::shared_ptr<DVANativeAdImage>& icon,
                                       const std::vector<std::shared_ptr<DVANativeAdImage>>& images,
                                       bool disableImageLoading,
                                       std::vector<std::shared_ptr<DVANativeAdImage>>& availableImages,
                                       const std::shared_ptr<DVANativeAdAttribution>& attribution);
    // The video of the fixed-layout ad types, while shouldLoadAssets: the
    // content loads under "native_ad_media"; once loaded, the controller
    // forwards to the video page's. Nothing without content.
    void loadMediaContentAsset(const std::shared_ptr<DVAMediaContent>& content,
                               const std::shared_ptr<DVAVideoController>& controller);
    // The content for a response's "video", with the first image as
    // placeholder and the loader's video options. It is made without a
    // "video" too: its load then fails and the placeholder is the media.
    static std::shared_ptr<DVAMediaContent> mediaContentForDictionaryImagesOptions(
        const platform::Dictionary& dictionary, const std::vector<std::shared_ptr<DVANativeAdImage>>& images,
        const DVAAdLoaderOptionsByClass& options);
    // The loader's video options; nullptr when it was given none.
    static std::shared_ptr<DVAVideoOptions> videoAdLoaderOptions(const DVAAdLoaderOptionsByClass& options);
    // The loader's image options; nullptr when it was given none.
    static std::shared_ptr<DVANativeAdImageAdLoaderOptions> imageAdLoaderOptions(
        const DVAAdLoaderOptionsByClass& options);
    // The text under `key` of a response's ad; nullopt when it is missing or not a text.
    static std::optional<std::string> textForKey(const platform::Dictionary& dictionary, const char* key);
    // A response's "images" (as the image options allow; none when they are
    // unusable) and its "attribution" (an empty one when the response has none).
    static std::vector<std::shared_ptr<DVANativeAdImage>> imagesForDictionaryImageOptions(
        const platform::Dictionary& dictionary, const std::shared_ptr<DVANativeAdImageAdLoaderOptions>& imageOptions);
    static std::shared_ptr<DVANativeAdAttribution> attributionForDictionary(const platform::Dictionary& dictionary);
    // The AdChoices content of the fixed-layout ad types: `view` when set,
    // else the attribution's badge, made on the first call and kept in `view`;
    // nullptr without either.
    static platform::ViewPtr adChoicesContentViewKeptIn(platform::ViewPtr& view,
                                                        const std::shared_ptr<DVANativeAdAttribution>& attribution);
    // Called on the main thread with the number of the support page load
    // (0 for the first page, one more for each load again) whose page a
    // report's script has run in, or with none when the script was dropped
    // because too many reports already waited for the page.
    using DVASupportPageScriptRunHandler = std::function<void(std::optional<std::uint64_t> supportPageLoad)>;
    // The click part of performClickOnViewAssetNameEnvironment: the click's
    // script for the support page; `didRun` hears when it has run there.
    void sendClickToSupportPage(const std::optional<std::string>& assetName, const platform::Dictionary& environment,
                                DVASupportPageScriptRunHandler didRun);
    // Main thread. The number of the current support page load, and whether
    // that page went with its web process: what it was asked and had not
    // answered then is never answered.
    std::uint64_t supportPageLoads() const { return supportPageLoads_; }
    bool supportPageIsGone() const;
    // The base's setSlot, then the overlay (if any) listens to the slot's ad view.
    void setSlotWithOverlay(const DVASlotPtr& slot, const std::shared_ptr<DVAOverlayView>& overlay);

private:
    struct HandlerList {
        std::vector<DVAAssetCompletionHandler> handlers;
        bool assetLoadingStarted = false;
    };
    // Runs the delegate call on the main thread when a delegate is set.
    void tellDelegate(bool (DVANativeAdDelegate::*method)(const std::shared_ptr<DVANativeAd>&));
    void runScriptInPage(const std::string& function, const platform::Dictionary& argument,
                         DVASupportPageScriptRunHandler didRun = nullptr);
    // The support page went with its web process (its slot no longer holds a
    // valid ad): it is loaded again, and the scripts meant for it wait until
    // its script is ready ("jsLoaded"). Main thread.
    void reloadSupportPage();
    void supportPageDidLoadScript();

    std::optional<platform::Dictionary> adConfiguration_;
    DVASlotPtr slot_;
    std::weak_ptr<DVANativeAdDelegate> delegate_;
    std::weak_ptr<platform::ViewController> rootViewController_;
    std::optional<std::string> adUnitID_;
    std::string adNetworkClassName_ = kDVANativeAdOwnNetworkClassName;
    std::int64_t attributionCorner_ = 0;
    bool publisherRenderAdChoicesAllowed_ = false;
    std::optional<std::string> debugSignalInformation_;
    std::optional<std::string> dovadeClickTrackingURLString_;
    std::set<std::string> thirdPartyClickTrackingURLs_;
    std::set<std::string> impressionTrackingURLs_;
    platform::Array clickActions_;
    bool hasRecordedImpression_ = false;
    std::shared_ptr<DVAMediatedNativeAd> mediatedNativeAd_;
    platform::Dictionary extraAssets_;
    // The network ad observed, for removal.
    const platform::Object* observedNetworkAd_ = nullptr;
    bool debugSignalSent_ = false;
    // Scripts waiting for the support page to be back, oldest first.
    std::vector<std::pair<std::string, DVASupportPageScriptRunHandler>> scriptsAwaitingSupportPage_;
    bool reloadingSupportPage_ = false;
    std::uint64_t supportPageLoads_ = 0;
    // A reload asked for in the background, where slots load nothing.
    DVAApplicationActiveWaiter supportPageAwaitingActiveApplication_;
    // The ad view whose "jsLoaded" is observed, for removal.
    const platform::Object* observedSupportPageView_ = nullptr;

    std::set<std::string> requestedAssets_;
    std::set<std::string> completedAssets_;
    bool failedToLoadARequiredAsset_ = false;
    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Lock queue only; shared with the queue's blocks.
    std::shared_ptr<HandlerList> handlerList_ = std::make_shared<HandlerList>();
};
