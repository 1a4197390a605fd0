/*
 * Turns a response dictionary or another network's ad into the fields of a native ad, and keeps
 * two sets of asset names, requested and completed, to decide when its load handlers run. The ad
 * type registers a handler first and then requests its assets in the same main-queue turn; each
 * asset that ends compares the sets again. Clicks and impressions become script calls with a JSON
 * argument for the page in the slot's ad view, and they queue up while that page is loaded again.
 * Blocks that reach back into the ad hold it weakly and do nothing once it is gone.
 */
#include "sdk/native/DVANativeAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/mediation/DVAMAdNetworkConfig.h"
#include "sdk/mediation/DVAMediatedNativeAdNotificationSource.h"
#include "sdk/native/DVAAdPreprocessor.h"
#include "sdk/native/DVAMAdNetworkConnectorNativeAd.h"
#include "sdk/native/DVAMediatedNativeAd.h"
#include "sdk/native/DVANativeAdAttribution.h"
#include "sdk/native/DVANativeAdAttributionView.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAOverlayView.h"
#include "sdk/values/DVANativeAdImage.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"
#include "sdk/values/DVANativeAdViewAdOptions.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr const char* kRequiredAssetFailedMessage = "Failed to load a required asset.";

// Lenient by design of its checks: a value that is no array gives an empty set, entries that are
// not texts are skipped and duplicates collapse. The list "a", 5, "a", "b" becomes the set "a",
// "b", so the order of the response is lost.
std::set<std::string> stringSet(const platform::Value& value) {
    std::set<std::string> strings;
    if (const platform::Array* array = value.asArray())
        for (const platform::Value& entry : *array)
            if (const std::string* text = entry.asString()) strings.insert(*text);
    return strings;
}
} // namespace

platform::Value DVANumberFromBOOL(bool value) { return platform::Value(static_cast<long long>(value ? 1 : 0)); }

bool DVANativeAdAssetNameIsMedia(const std::string& name) { return name == "2011" || name == "1009"; }
bool DVANativeAdAssetNameIsAdChoices(const std::string& name) { return name == "2012" || name == "1010"; }

DVANativeAd::DVANativeAd() : lockQueue_(platform::DispatchQueue::createSerial(kDVANativeAdQueueLabel)) {}

// ---- Class side ----

std::optional<platform::Dictionary> DVANativeAd::firstAdObjectInAdConfigurationDictionary(
    const platform::Dictionary& configuration) {
    const platform::Array* ads = configuration.get("ads").asArray();
    // A missing list, a value of another type and an empty list all end here, so front() below
    // never meets an empty array.
    if (!ads || ads->empty()) return std::nullopt;
    // Only the first element counts. With a number first and a dictionary second the result is
    // still nullopt; no later element is tried.
    if (const platform::Dictionary* first = ads->front().asDictionary()) return *first;
    return std::nullopt;
}

DVALoadableClassPtr DVANativeAd::classFromAdConfigurationDictionary(const platform::Dictionary& configuration) {
    // `type` and `templateID` below point into this local copy, so it has to stay alive until the
    // class has been looked up.
    auto ad = firstAdObjectInAdConfigurationDictionary(configuration);
    if (!ad) return nullptr;
    const std::string* type = ad->get("type").asString();
    const platform::Value& templateID = ad->get("template_id");
    // A number, or a text that holds one; anything else names no template.
    if (!type || !(templateID.isNumber() || templateID.isString())) return nullptr;
    return DVANativeAdClassForAdTypeAndCode(*type, templateID.integerValue());
}

std::shared_ptr<DVAMAdNetworkConnector> DVANativeAd::mediationConnectorForConfigurationNetworkConfiguration(
    const std::shared_ptr<DVAMConfig>& config, const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) {
    // The comparison is between optionals: a network without a response type differs from "native"
    // and gets no connector, with no separate check needed.
    if (!networkConfig || networkConfig->responseType() != std::optional<std::string>("native")) return nullptr;
    return DVAMAdNetworkConnectorNativeAd::create(config, networkConfig);
}

// The defaults are read on each call, so a support page that is loaded again goes to the address
// configured at that moment. A configured address that fails the check falls through to the
// built-in page.
platform::URLPtr DVANativeAd::supportHTMLURL() {
    // The address comes from the server's constants; only a web page is loaded from it.
    if (auto configured = platform::UserDefaults::standard()->stringForKey(kDVANativeAdSupportURLKey))
        if (auto url = platform::URL::create(*configured); dva_isWebURLWithHost(url)) return url;
    return platform::URL::create(dva_adsBaseURLString() + kDVANativeAdSupportPagePath);
}

// ---- Creation ----

void DVANativeAd::initWithDictionaryOptions(const platform::Dictionary& dictionary,
                                            const DVAAdLoaderOptionsByClass& options) {
    // The dictionary is kept whole because clicks and impressions send it back to the page as
    // "ad". A set field also tells an ad built from a response from one made by
    // initWithMediatedNativeAdOptions, which leaves it empty.
    adConfiguration_ = dictionary;
    // Options are looked up by class name. A missing entry, or an object of another class under
    // that name, leaves the corner at its default of 0.
    if (auto found = options.find("DVANativeAdViewAdOptions"); found != options.end())
        if (auto viewOptions = std::dynamic_pointer_cast<DVANativeAdViewAdOptions>(found->second))
            attributionCorner_ = static_cast<std::int64_t>(viewOptions->preferredAdChoicesPosition());
    // Each tracking field is filled only from a value of the expected type; otherwise it keeps its
    // empty default, so a partial response still gives a usable ad.
    if (const platform::Dictionary* tracking = dictionary.get("tracking_urls_and_actions").asDictionary()) {
        if (const std::string* click = tracking->get("dovade_click_tracking_url").asString())
            dovadeClickTrackingURLString_ = *click;
        thirdPartyClickTrackingURLs_ = stringSet(tracking->get("third_party_click_tracking_urls"));
        impressionTrackingURLs_ = stringSet(tracking->get("impression_tracking_urls"));
        if (const platform::Array* actions = tracking->get("click_actions").asArray()) clickActions_ = *actions;
    }
    if (const std::string* signals = dictionary.get("debug_signals").asString()) debugSignalInformation_ = *signals;
    if (const platform::Dictionary* attribution = dictionary.get("attribution").asDictionary())
        publisherRenderAdChoicesAllowed_ = attribution->get("allow_pub_rendering").boolValue();
}

void DVANativeAd::initWithMediatedNativeAdOptions(const std::shared_ptr<DVAMediatedNativeAd>& mediatedAd,
                                                  const DVAAdLoaderOptionsByClass& options) {
    mediatedNativeAd_ = mediatedAd;
    // Read before the null check below, so the corner is set even when there is no mediated ad.
    if (auto found = options.find("DVANativeAdViewAdOptions"); found != options.end())
        if (auto viewOptions = std::dynamic_pointer_cast<DVANativeAdViewAdOptions>(found->second))
            attributionCorner_ = static_cast<std::int64_t>(viewOptions->preferredAdChoicesPosition());
    if (!mediatedAd) return;
    // Replaces the field's default, which names the SDK's own adapter. A network ad that gives no
    // class name therefore ends with an empty name rather than the SDK's.
    adNetworkClassName_ = mediatedAd->adNetworkClassName().value_or("");
    if (mediatedAd->ad()) extraAssets_ = mediatedAd->ad()->extraAssets();
}

void DVANativeAd::observeNotificationsFromMediatedNativeAd() {
    // Notifications are matched by sender, and the sender has to be a platform::Object. A network
    // ad that is not one cannot be observed, and the method leaves without touching earlier
    // registrations.
    auto networkAd = mediatedNativeAd_ ? std::dynamic_pointer_cast<platform::Object>(mediatedNativeAd_->ad()) : nullptr;
    if (!networkAd) return;
    // Drops an earlier registration first; a second call would otherwise register all six names
    // again and deliver each event twice.
    stopObservingMediatedNativeAd();
    observedNetworkAd_ = networkAd.get();
    // Held weakly by the center: nothing arrives once this ad is gone.
    std::shared_ptr<void> observer = selfAd();
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    auto center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, std::function<void(DVANativeAd&)> action) {
        // The ad is locked for the length of the action, so it cannot be destroyed halfway through
        // a delegate call.
        center->addObserver(observer, [weakSelf, action](const platform::Notification&) {
            if (auto self = weakSelf.lock()) action(*self);
        }, name, observedNetworkAd_);
    };
    // The four screen events reach the publisher on the posting thread.
    auto tell = [](bool (DVANativeAdDelegate::*method)(const std::shared_ptr<DVANativeAd>&)) {
        // Makes one action out of a delegate method. The delegate is looked up when the event
        // arrives, not at registration, so a delegate set later is still told.
        return [method](DVANativeAd& ad) {
            if (auto delegate = ad.delegate()) ((*delegate).*method)(ad.selfAd());
        };
    };
    // The network's own counts send pings, which live on the main thread.
    observe(kDVAMediatedNativeAdDidRecordImpressionNotification, [](DVANativeAd& ad) {
        // The block holds the mediated ad itself, not this ad, so a count already under way is
        // still reported if this ad is released before the main thread gets to it.
        if (auto mediated = ad.mediatedNativeAd_) DVARunOnMainThread([mediated] { mediated->reportAdNetworkImpression(); });
    });
    observe(kDVAMediatedNativeAdDidRecordClickNotification, [](DVANativeAd& ad) {
        if (auto mediated = ad.mediatedNativeAd_) DVARunOnMainThread([mediated] { mediated->reportAdNetworkClick(); });
    });
    observe(kDVAMediatedNativeAdWillPresentScreenNotification, tell(&DVANativeAdDelegate::nativeAdWillPresentScreen));
    observe(kDVAMediatedNativeAdWillDismissScreenNotification, tell(&DVANativeAdDelegate::nativeAdWillDismissScreen));
    observe(kDVAMediatedNativeAdDidDismissScreenNotification, tell(&DVANativeAdDelegate::nativeAdDidDismissScreen));
    observe(kDVAMediatedNativeAdWillLeaveApplicationNotification,
            tell(&DVANativeAdDelegate::nativeAdWillLeaveApplication));
}

void DVANativeAd::stopObservingMediatedNativeAd() {
    if (!observedNetworkAd_) return;
    // The observer was registered as a void pointer converted from a DVANativeAd pointer. In a
    // class with several bases a base pointer can hold a different address, so the cast below has
    // to start from this class for the removal to match.
    auto center = platform::NotificationCenter::defaultCenter();
    // This list has to name the same six notifications as
    // observeNotificationsFromMediatedNativeAd. One added only there would stay registered here,
    // and observing again would then deliver it twice.
    for (const char* name : {kDVAMediatedNativeAdDidRecordImpressionNotification,
                             kDVAMediatedNativeAdDidRecordClickNotification,
                             kDVAMediatedNativeAdWillPresentScreenNotification,
                             kDVAMediatedNativeAdWillDismissScreenNotification,
                             kDVAMediatedNativeAdDidDismissScreenNotification,
                             kDVAMediatedNativeAdWillLeaveApplicationNotification})
        center->removeObserver(static_cast<const void*>(this), name, observedNetworkAd_);
    observedNetworkAd_ = nullptr;
}

void DVANativeAd::nativeAdViewPolicyDidBeginTrackingView(const std::shared_ptr<DVANativeAdViewPolicy>&,
                                                         const std::shared_ptr<platform::View>& view) {
    // The controller comes from a weak reference and is null when none was set or it has already
    // gone.
    if (mediatedNativeAd_) mediatedNativeAd_->reportMediatedAdRenderedInViewViewController(view, rootViewController());
}

void DVANativeAd::nativeAdViewPolicyDidUnloadNativeAdFromView(const std::shared_ptr<DVANativeAdViewPolicy>&,
                                                              const std::shared_ptr<DVANativeAd>&,
                                                              const std::shared_ptr<platform::View>& view) {
    if (mediatedNativeAd_) mediatedNativeAd_->reportMediatedAdShouldUntrackView(view);
}

void DVANativeAd::setSlot(const DVASlotPtr& slot) {
    platform::assertIsMainThread();
    // Setting the same slot again does nothing, so the event delegate and the view controller are
    // handed over once per slot.
    if (slot == slot_) return;
    slot_ = slot;
    if (!slot_) return;
    // selfAd() relies on shared_from_this, so a slot can be set only once a shared_ptr owns the
    // ad, not from a constructor.
    slot_->setAdEventDelegate(std::static_pointer_cast<DVASlotAdEventDelegate>(selfAd()));
    if (slot_->adView()) slot_->adView()->setViewController(rootViewController());
}

void DVANativeAd::setRootViewController(const platform::ViewControllerPtr& controller) {
    rootViewController_ = controller;
    // Slot and controller may arrive in either order: setSlot passes on the controller it finds,
    // and this passes a new one to the ad view that is already there.
    if (slot_ && slot_->adView()) slot_->adView()->setViewController(controller);
}

// ---- Asset bookkeeping ----

void DVANativeAd::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    auto list = handlerList_;
    // Async is enough here. The queue is serial, so a sync that follows on it, as in
    // shouldLoadAssets or when the handlers are taken, finds this handler in the list. The block
    // holds only the list and does not keep the ad alive.
    lockQueue_->async([list, handler = std::move(handler)] { list->handlers.push_back(handler); });
    // Runs after the ad type has requested the assets of this call.
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    // Waiting one main-queue turn gives the caller time to request its assets. The check is also
    // what answers an ad that requests none: without it no asset would ever finish and the handler
    // would never run.
    platform::DispatchQueue::main()->async([weakSelf, list] {
        auto self = weakSelf.lock();
        if (!self) return;
        // Set only in this later turn. If the flag were set at once, the load calls the ad type
        // makes right after registering would see shouldLoadAssets() return false and skip their
        // work.
        self->lockQueue_->async([list] { list->assetLoadingStarted = true; });
        self->notifyLoadingDelegateIfAllRequestedAssetsHaveLoaded();
    });
}

bool DVANativeAd::shouldLoadAssets() const {
    bool started = false;
    auto list = handlerList_;
    // The sync waits for blocks queued earlier, so the answer includes a start already under way.
    // Never call this from a block on the lock queue: a sync onto the serial queue it runs on
    // would wait for itself.
    lockQueue_->sync([&] { started = list->assetLoadingStarted; });
    return !started;
}

void DVANativeAd::addAssetWithNameToRequestedAssets(const std::string& name) {
    platform::assertIsMainThread();
    requestedAssets_.insert(name);
}

void DVANativeAd::finishedLoadingAssetWithName(const std::optional<std::string>& name) {
    platform::assertIsMainThread();
    // Without a name nothing is added, but the check below still runs.
    if (name) completedAssets_.insert(*name);
    notifyLoadingDelegateIfAllRequestedAssetsHaveLoaded();
}

void DVANativeAd::failedToLoadAssetWithName(const std::string& name) {
    platform::assertIsMainThread();
    // A failed optional asset counts as done.
    completedAssets_.insert(name);
    // The handlers have already been given the error, so later failures are recorded and nothing
    // more is reported.
    if (failedToLoadARequiredAsset_) return;
    // requiredAssets() is answered by the ad type; in the base it is empty and every failure is
    // optional. If it holds "icon", a failed "icon" fails the ad, while a failed "attribution"
    // goes on to the ordinary check.
    if (requiredAssets().count(name)) {
        // Set before the handlers are taken and not reset here:
        // notifyLoadingDelegateIfAllRequestedAssetsHaveLoaded checks it, so assets that finish
        // later cannot turn the failure into a success.
        failedToLoadARequiredAsset_ = true;
        callAndClearAssetLoadCompletionHandlersWithError(
            dva_errorWithCodeDescription(11, std::string(kRequiredAssetFailedMessage)));
        return;
    }
    notifyLoadingDelegateIfAllRequestedAssetsHaveLoaded();
}

void DVANativeAd::notifyLoadingDelegateIfAllRequestedAssetsHaveLoaded() {
    platform::assertIsMainThread();
    if (failedToLoadARequiredAsset_) return;
    // std::includes needs sorted ranges, which std::set provides. Requested "a", "b" with
    // completed "a" is not done; with completed "a", "b", "c" it is. An empty requested set is
    // done at once.
    const bool allDone = std::includes(completedAssets_.begin(), completedAssets_.end(), requestedAssets_.begin(),
                                       requestedAssets_.end());
    // This can hold on several calls in a row. The first one empties the handler list, and the
    // others find nothing to call.
    if (allDone) callAndClearAssetLoadCompletionHandlersWithError(std::nullopt);
}

void DVANativeAd::callAndClearAssetLoadCompletionHandlersWithError(const std::optional<platform::Error>& error) {
    std::vector<DVAAssetCompletionHandler> handlers;
    auto list = handlerList_;
    // Swapping the list out under the queue means a handler is taken by one caller only, and so
    // runs once. The handlers run after the queue is released, so they may call back into the ad
    // without blocking on it.
    lockQueue_->sync([&] { handlers.swap(list->handlers); });
    if (handlers.empty()) return;
    // The block owns the handlers and the error and needs nothing from the ad, so callers are
    // answered even if the ad is gone by then.
    platform::DispatchQueue::main()->async([handlers = std::move(handlers), error] {
        for (const auto& handler : handlers)
            if (handler) handler(error);
    });
}

void DVANativeAd::loadImageAndAttributionAssets(
    const std::string& iconName, const std::shared_ptr<DVANativeAdImage>& icon,
    const std::vector<std::shared_ptr<DVANativeAdImage>>& images, bool disableImageLoading,
    std::vector<std::shared_ptr<DVANativeAdImage>>& availableImages,
    const std::shared_ptr<DVANativeAdAttribution>& attribution) {
    platform::assertIsMainThread();
    if (!shouldLoadAssets()) return;
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    // Builds the completion handler for one asset name, shared by the icon and the attribution.
    // The images below use their own, because a loaded image also has to join the list.
    auto report = [weakSelf](const std::string& name) {
        return [weakSelf, name](const std::optional<platform::Error>& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (error) self->failedToLoadAssetWithName(name);
            else self->finishedLoadingAssetWithName(name);
        };
    };
    // With loading disabled neither the icon nor the images are requested, so from this method
    // only the attribution can hold up completion.
    if (disableImageLoading) {
        availableImages.insert(availableImages.end(), images.begin(), images.end());
    } else {
        if (icon) {
            // Requested before its load starts. A check that ran in between would find the name
            // missing and could count the ad as complete without this asset.
            addAssetWithNameToRequestedAssets(iconName);
            icon->loadImageWithCompletionHandler(report(iconName));
        }
        for (const auto& image : images) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", static_cast<const void*>(image.get()));
            // The address keeps two images with the same URL apart. With the URL alone both would
            // share one entry in the set, and the first to finish would mark the other as loaded
            // too.
            const std::string name =
                std::string(address) + ":" + (image->imageURL() ? image->imageURL()->absoluteString() : "");
            addAssetWithNameToRequestedAssets(name);
            std::weak_ptr<DVANativeAdImage> weakImage = image;
            // The list lives in the ad, so it is touched only while the ad does.
            auto* available = &availableImages;
            image->loadImageWithCompletionHandler(
                [weakSelf, weakImage, name, available](const std::optional<platform::Error>& error) {
                auto self = weakSelf.lock();
                if (!self) return;
                if (error) {
                    self->failedToLoadAssetWithName(name);
                    return;
                }
                // The image joins the list before its asset counts as finished, since that call
                // may release the handlers that read the list. An image that has gone meanwhile is
                // left out, yet its asset still completes.
                if (auto loaded = weakImage.lock()) available->push_back(loaded);
                self->finishedLoadingAssetWithName(name);
            });
        }
    }
    if (attribution) {
        addAssetWithNameToRequestedAssets("attribution");
        attribution->loadAssetsWithCompletionHandler(report("attribution"));
    }
}

// ---- Reporting ----

void DVANativeAd::runScriptInPage(const std::string& function, const platform::Dictionary& argument,
                                  DVASupportPageScriptRunHandler didRun) {
    // Compact JSON; a value JSON cannot carry skips the call.
    auto json = dva_JSONStringPretty(argument, false, nullptr);
    if (!json) return;
    // The JSON text is written straight into the call as its argument: a function f with one entry
    // "a" of 1 becomes f({"a":1}).
    const std::string script = function + "(" + *json + ")";
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    DVARunOnMainThread([weakSelf, script, didRun = std::move(didRun)] {
        auto self = weakSelf.lock();
        if (!self || !self->slot_ || !self->slot_->adView()) return;
        // Both tests are needed. During a reload the slot may have left the failed state while the
        // page's script is not ready yet, and a call made then would be lost.
        if (self->reloadingSupportPage_ || self->supportPageIsGone()) {
            // At most 32 scripts wait. The 33rd is dropped and its `didRun` gets nullopt, while
            // those already waiting keep their places.
            if (self->scriptsAwaitingSupportPage_.size() < kDVANativeAdMaxScriptsAwaitingSupportPage)
                self->scriptsAwaitingSupportPage_.emplace_back(script, didRun);
            else if (didRun)
                didRun(std::nullopt);
            // Also reached for a dropped script: if the reload itself has failed, each new report
            // is an occasion to try again.
            self->reloadSupportPage();
            return;
        }
        self->slot_->adView()->executeJavaScriptAsynchronouslyFromString(script);
        if (didRun) didRun(self->supportPageLoads_);
    });
}

// Without a slot the answer is false, since there is no page that could have gone; callers test
// the slot themselves.
bool DVANativeAd::supportPageIsGone() const {
    // The page's end fails its slot; any other state is a page still there (or on its way).
    return slot_ && slot_->state() == DVASlotState::Failed;
}

void DVANativeAd::reloadSupportPage() {
    platform::assertIsMainThread();
    auto adView = slot_ ? slot_->adView() : nullptr;
    if (!adView) return;
    // A reload under way is waited for; one that failed is tried again.
    if (reloadingSupportPage_ && !supportPageIsGone()) return;
    reloadingSupportPage_ = true;
    auto center = platform::NotificationCenter::defaultCenter();
    // One observer per ad view, scoped to that view so that other pages' notifications are not
    // heard. It stays registered across reloads and moves only when the slot brings another ad
    // view.
    if (observedSupportPageView_ != adView.get()) {
        if (observedSupportPageView_)
            center->removeObserver(static_cast<const void*>(this), kDVAAdPreprocessorJSLoadedMessage,
                                   observedSupportPageView_);
        observedSupportPageView_ = adView.get();
        std::weak_ptr<DVANativeAd> weakSelf = selfAd();
        center->addObserver(std::static_pointer_cast<void>(selfAd()), [weakSelf](const platform::Notification&) {
            if (auto self = weakSelf.lock()) self->supportPageDidLoadScript();
        }, kDVAAdPreprocessorJSLoadedMessage, observedSupportPageView_);
    }
    // The slot would drop the load quietly in the background: the page, and
    // the reports waiting for it, wait for the application to be active.
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    // When this returns true the block starts the reload later. On that second pass the reloading
    // flag is already set, but the slot is still failed because nothing was loaded, so the guard
    // above lets it through.
    if (supportPageAwaitingActiveApplication_.waitWhileSlotsLoadNothing([weakSelf] {
            if (auto self = weakSelf.lock(); self && self->reloadingSupportPage_) self->reloadSupportPage();
        }))
        return;
    // Counted only when a load is really issued; a reload waiting for the application does not
    // raise the number. The first page is 0 and the first reload makes it 1.
    ++supportPageLoads_;
    slot_->loadRequest(DVARequest::requestForPageAtURL(supportHTMLURL()));
}

void DVANativeAd::supportPageDidLoadScript() {
    platform::assertIsMainThread();
    // The observer outlives the reload, so a script-ready notification that no reload is waiting
    // for is ignored here.
    if (!reloadingSupportPage_) return;
    // Cleared before the scripts run, so a report made from one of the `didRun` calls goes
    // straight to the page instead of back into the queue.
    reloadingSupportPage_ = false;
    // The list is moved out before the loop because a `didRun` may add to the field. A moved-from
    // vector has unspecified contents, hence the clear().
    auto scripts = std::move(scriptsAwaitingSupportPage_);
    scriptsAwaitingSupportPage_.clear();
    auto adView = slot_ ? slot_->adView() : nullptr;
    if (!adView) return;
    for (const auto& [script, didRun] : scripts) {
        adView->executeJavaScriptAsynchronouslyFromString(script);
        if (didRun) didRun(supportPageLoads_);
    }
}

void DVANativeAd::performClickOnViewAssetNameEnvironment(const std::shared_ptr<platform::View>& view,
                                                         const std::optional<std::string>& assetName,
                                                         const platform::Dictionary& environment) {
    if (mediatedNativeAd_) {
        // An adapter that handles clicks itself has already seen this one; reporting it here or to
        // the support page would count it twice.
        if (mediatedNativeAd_->adapterHandlesUserClicks()) return;
        // Clicks may come from any thread; the mediated ad lives on the main thread.
        DVARunOnMainThread([mediated = mediatedNativeAd_, name = assetName.value_or(""), view,
                            controller = rootViewController_] {
            // The block keeps the mediated ad and the view alive until it runs, but the controller
            // only weakly, so it may be null by now.
            mediated->reportClickOnAssetWithWithNameViewViewController(name, view, controller.lock());
        });
    }
    // Also reached for a mediated ad, but one made by initWithMediatedNativeAdOptions has no
    // dictionary, so the call ends at its first check.
    sendClickToSupportPage(assetName, environment, nullptr);
}

void DVANativeAd::sendClickToSupportPage(const std::optional<std::string>& assetName,
                                         const platform::Dictionary& environment,
                                         DVASupportPageScriptRunHandler didRun) {
    if (!assetName || !adConfiguration_) return;
    // Works on a copy, so the caller's environment stays as it was. For asset "2011" the page gets
    // the environment, the ad's dictionary under "ad", and a "click" entry with the template,
    // "2011" and the SDK version.
    platform::Dictionary argument = environment;
    argument.set("ad", *adConfiguration_);
    argument.set("click", platform::Dictionary{{"template", adFormatTemplateID()},
                                               {"asset", *assetName},
                                               {"sdk_version", kDVANativeAdSDKVersion}});
    runScriptInPage("dovade.zoro.nativeAds.handleClickZmsg", argument, std::move(didRun));
}

void DVANativeAd::recordImpressionWithEnvironment(const platform::Dictionary& environment) {
    if (hasRecordedImpression_) return;
    // Set before the adapter check, so hasRecordedImpression() is true even when the network does
    // the counting and nothing is sent from here.
    hasRecordedImpression_ = true;
    // An adapter that counts impressions itself reports them through its network.
    if (mediatedNativeAd_ && mediatedNativeAd_->adapterHandlesUserImpressions()) return;
    pingDebugSignal();
    if (mediatedNativeAd_) mediatedNativeAd_->reportImpression();
    // An ad without a response dictionary has nothing for the page to work with; its impression
    // ends with the report to the network.
    if (!adConfiguration_) return;
    platform::Dictionary argument = environment;
    argument.set("ad", *adConfiguration_);
    runScriptInPage("dovade.zoro.nativeAds.handleImpressionPing", argument);
}

void DVANativeAd::pingDebugSignal() {
    auto defaults = platform::UserDefaults::standard();
    auto dataURLText = defaults->stringForKey(kDVADebugSignalDataURLKey);
    if (!dataURLText || !DVAApplication::sharedInstance()->debugModeEnabled() || !debugSignalInformation_ ||
        debugSignalSent_)
        return;
    platform::URLPtr dataURL = platform::URL::create(*dataURLText);
    if (!dataURL) return;
    platform::Dictionary parameters;
    // The device and the ad unit are optional and are left out of the query when unknown; only the
    // debug data is required.
    if (auto device = defaults->stringForKey(kDVADebugDeviceIdentifierKey)) parameters.set("linkedDeviceId", *device);
    if (adUnitID_) parameters.set("adSlotPath", *adUnitID_);
    parameters.set("debugData", *debugSignalInformation_);
    platform::URLPtr url = dva_URLByAppendingQueryParameters(dataURL, parameters);
    if (!url) return;
    // Set only once the address is complete, so a call that failed earlier can be repeated. It is
    // set before the ping is sent, and the ping gets no completion block, so a failed one is not
    // sent again.
    debugSignalSent_ = true;
    DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(url->absoluteString(), nullptr, nullptr);
}

// ---- Slot events ----

void DVANativeAd::tellDelegate(bool (DVANativeAdDelegate::*method)(const std::shared_ptr<DVANativeAd>&)) {
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    // The delegate is looked up inside the block, on the main thread, so one that was replaced or
    // released in the meantime is handled correctly.
    DVARunOnMainThread([weakSelf, method] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) ((*delegate).*method)(self);
    });
}

bool DVANativeAd::slotWillPresentScreen(const DVASlotPtr&) {
    tellDelegate(&DVANativeAdDelegate::nativeAdWillPresentScreen);
    // True is returned whether or not a delegate is set. The delegate's own answer is discarded,
    // as in the other slot events below.
    return true;
}
bool DVANativeAd::slotWillDismissScreen(const DVASlotPtr&) {
    tellDelegate(&DVANativeAdDelegate::nativeAdWillDismissScreen);
    return true;
}
bool DVANativeAd::slotDidDismissScreen(const DVASlotPtr&) {
    tellDelegate(&DVANativeAdDelegate::nativeAdDidDismissScreen);
    return true;
}
bool DVANativeAd::slotWillLeaveApplication(const DVASlotPtr&) {
    tellDelegate(&DVANativeAdDelegate::nativeAdWillLeaveApplication);
    return true;
}
bool DVANativeAd::slotDidRecordImpression(const DVASlotPtr&) {
    tellDelegate(&DVANativeAdDelegate::nativeAdDidRecordImpression);
    return true;
}
bool DVANativeAd::slotDidRecordClick(const DVASlotPtr&) {
    tellDelegate(&DVANativeAdDelegate::nativeAdDidRecordClick);
    return true;
}

void DVANativeAd::loadMediaContentAsset(const std::shared_ptr<DVAMediaContent>& content,
                                        const std::shared_ptr<DVAVideoController>& controller) {
    // Like the image loads, this has to run in the same main-queue turn as
    // loadAssetsWithCompletionHandler; once loading has started it requests nothing.
    if (!content || !shouldLoadAssets()) return;
    const std::string name = kDVANativeAdMediaAssetName;
    addAssetWithNameToRequestedAssets(name);
    std::weak_ptr<DVANativeAd> weakSelf = selfAd();
    std::weak_ptr<DVAMediaContent> weakContent = content;
    content->loadVideoWithCompletionHandler([weakSelf, weakContent, controller, name](const std::optional<platform::Error>& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        auto loaded = weakContent.lock();
        // Content released before its load ended counts as a failure. That fails the whole ad only
        // if the ad type lists the media name among its required assets.
        if (error || !loaded) {
            self->failedToLoadAssetWithName(name);
            return;
        }
        // The publisher's controller is bound before the asset counts as finished, so load
        // handlers find it already connected to the video.
        if (controller) controller->setInternalVideoController(loaded->videoController());
        self->finishedLoadingAssetWithName(name);
    });
}

std::shared_ptr<DVAMediaContent> DVANativeAd::mediaContentForDictionaryImagesOptions(
    const platform::Dictionary& dictionary, const std::vector<std::shared_ptr<DVANativeAdImage>>& images,
    const DVAAdLoaderOptionsByClass& options) {
    // Stays nullopt when "video" is missing or is not a dictionary, which keeps a response without
    // a video distinct from one with an empty description.
    std::optional<platform::Dictionary> video;
    if (const platform::Dictionary* described = dictionary.get("video").asDictionary()) video = *described;
    return DVAMediaContent::createWithVideoDictionaryPlaceholderImageVideoOptions(
        video, images.empty() ? nullptr : images.front(), videoAdLoaderOptions(options));
}

std::shared_ptr<DVAVideoOptions> DVANativeAd::videoAdLoaderOptions(const DVAAdLoaderOptionsByClass& options) {
    auto found = options.find("DVAVideoOptions");
    return found == options.end() ? nullptr : std::dynamic_pointer_cast<DVAVideoOptions>(found->second);
}

std::shared_ptr<DVANativeAdImageAdLoaderOptions> DVANativeAd::imageAdLoaderOptions(
    const DVAAdLoaderOptionsByClass& options) {
    auto found = options.find("DVANativeAdImageAdLoaderOptions");
    return found == options.end() ? nullptr
                                  : std::dynamic_pointer_cast<DVANativeAdImageAdLoaderOptions>(found->second);
}

std::optional<std::string> DVANativeAd::textForKey(const platform::Dictionary& dictionary, const char* key) {
    // No conversion takes place: a number such as 5 under the key gives nullopt, not the text "5".
    if (const std::string* value = dictionary.get(key).asString()) return *value;
    return std::nullopt;
}

std::vector<std::shared_ptr<DVANativeAdImage>> DVANativeAd::imagesForDictionaryImageOptions(
    const platform::Dictionary& dictionary, const std::shared_ptr<DVANativeAdImageAdLoaderOptions>& imageOptions) {
    const platform::Array* images = dictionary.get("images").asArray();
    if (!images) return {};
    return DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(*images, imageOptions)
        .value_or(std::vector<std::shared_ptr<DVANativeAdImage>>());
}

std::shared_ptr<DVANativeAdAttribution> DVANativeAd::attributionForDictionary(const platform::Dictionary& dictionary) {
    const platform::Dictionary* attribution = dictionary.get("attribution").asDictionary();
    return DVANativeAdAttribution::createWithDictionary(attribution ? *attribution : platform::Dictionary());
}

platform::ViewPtr DVANativeAd::adChoicesContentViewKeptIn(platform::ViewPtr& view,
                                                          const std::shared_ptr<DVANativeAdAttribution>& attribution) {
    // `view` refers to the caller's field, so the assignment stores the badge there and later
    // calls return the same view. While there is no attribution the field stays null and a later
    // call may still fill it.
    if (!view && attribution) view = DVANativeAdAttributionView::createWithAttribution(attribution);
    return view;
}

void DVANativeAd::setSlotWithOverlay(const DVASlotPtr& slot, const std::shared_ptr<DVAOverlayView>& overlay) {
    // The qualified name bypasses virtual dispatch. An ad type that overrides setSlot and calls
    // this helper from it would otherwise call itself without end.
    DVANativeAd::setSlot(slot);
    // Done even when the base returned early for an unchanged slot. A null slot clears the
    // overlay's ad view.
    if (overlay) overlay->setAdView(slot ? slot->adView() : nullptr);
}
