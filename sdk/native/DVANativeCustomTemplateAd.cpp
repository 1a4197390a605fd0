/*
 * Builds ads whose assets are named by the response, loads their images and video, and sends
 * clicks to the support page. Text assets are available as soon as the ad is made; images become
 * available when loaded, or at once when image loading is disabled. A click with a custom handler
 * is kept as pending state, touched only on the ad's serial queue, until the slot's ad view posts
 * the custom click notification, which sends the handler to the main queue. setSlot() ties that
 * notification to the current ad view.
 */
#include "sdk/native/DVANativeCustomTemplateAd.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/native/DVAAdLoader.h"
#include "sdk/native/DVAAdLoaderDelegate.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVANativeAdVideoClickZMSGHandler.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

#include <algorithm>
#include <cctype>

namespace {

void logCustomTemplateMessage(const std::string& message) {
    if (auto logger = DVALogger::sharedInstance()) logger->logPublicMessage(message);
}

// A text a number reader takes whole: optional sign, digits, at most one point, an optional exponent.
bool readsAsNumber(const std::string& text) {
    // Leading white space is refused here and trailing text by the end check below, so " 12" and
    // "12a" both fail. The cast keeps isspace() defined for bytes that are negative as char.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return false;
    char* end = nullptr;
    platform::stringToDouble(text.c_str(), &end);
    return end && *end == '\0' && end != text.c_str();
}

// Holds no state and answers from its arguments alone, so one const instance can serve all
// loaders.
class CustomTemplateAdClass : public DVALoadableClass {
public:
    std::shared_ptr<DVAMAdNetworkConnector> mediationConnectorForConfigurationNetworkConfiguration(
        const std::shared_ptr<DVAMConfig>& config,
        const std::shared_ptr<DVAMAdNetworkConfig>& networkConfig) const override {
        return DVANativeAd::mediationConnectorForConfigurationNetworkConfiguration(config, networkConfig);
    }
    std::string name() const override { return "DVANativeCustomTemplateAd"; }
    std::string requiredDelegateProtocol() const override { return "DVANativeCustomTemplateAdLoaderDelegate"; }
    bool delegateAdoptsRequiredProtocol(const DVAAdLoaderDelegate& delegate) const override {
        return dynamic_cast<const DVANativeCustomTemplateAdLoaderDelegate*>(&delegate) != nullptr;
    }
    // Asks the delegate for its template IDs and turns them into text. Without a loader, a
    // delegate of the right protocol or a list, the parameters are still returned, with an empty
    // ID array.
    platform::Dictionary requestParametersForAdLoader(const std::shared_ptr<DVAAdLoader>& loader) const override {
        platform::Array ids;
        auto delegate =
            loader ? std::dynamic_pointer_cast<DVANativeCustomTemplateAdLoaderDelegate>(loader->delegate()) : nullptr;
        std::optional<platform::Array> asked = delegate ? delegate->nativeCustomTemplateIDsForAdLoader(loader) : std::nullopt;
        for (const platform::Value& id : asked.value_or(platform::Array())) {
            if (const std::string* text = id.asString()) {
                // A non-numeric text is logged but still sent; only values that are neither text
                // nor number are left out. The list "123", 456, "abc", null gives "123", "456",
                // "abc" and two log messages.
                if (!readsAsNumber(*text))
                    logCustomTemplateMessage(platform::format(
                        "Received non-numeric custom template ID. The template ID may be invalid: %@", {*text}));
                ids.push_back(*text);
            } else if (id.isNumber()) {
                // Numbers become text because hasValidConfigurationForRequestParameters() compares
                // IDs as text and passes over other kinds.
                ids.push_back(id.stringValue());
            } else {
                logCustomTemplateMessage(
                    platform::format("Received non-string custom template ID: %@", {id.description()}));
            }
        }
        return {{"format", platform::Value(3LL)},
                {"custom_template_ids", ids},
                {"allowed_response_types", platform::Array{"ina"}}};
    }
    bool canInitWithAdLoaderError(const std::shared_ptr<DVAAdLoader>&, platform::Error*) const override { return true; }
    std::shared_ptr<DVANativeAd> createWithDictionaryOptions(const platform::Dictionary& dictionary,
                                                           const DVAAdLoaderOptionsByClass& options) const override {
        return DVANativeCustomTemplateAd::createWithDictionaryOptions(dictionary, options);
    }
};

} // namespace

DVALoadableClassPtr DVANativeCustomTemplateAd::adClass() {
    static const CustomTemplateAdClass adClass;
    return &adClass;
}

DVANativeCustomTemplateAd::DVANativeCustomTemplateAd()
    : lockQueue_(platform::DispatchQueue::createSerial(kDVANativeCustomTemplateQueueLabel)) {}

DVANativeCustomTemplateAd::~DVANativeCustomTemplateAd() {
    // Ends what setSlot() and beginObservingVideoClickNotifications() registered under this
    // object.
    platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

std::shared_ptr<DVANativeCustomTemplateAd> DVANativeCustomTemplateAd::createWithDictionaryOptions(
    const platform::Dictionary& dictionary, const DVAAdLoaderOptionsByClass& options) {
    auto ad = std::shared_ptr<DVANativeCustomTemplateAd>(new DVANativeCustomTemplateAd());
    ad->initWithDictionaryOptions(dictionary, options);
    const platform::Value& templateID = dictionary.get("custom_template_id");
    // The ID may come as text or number and is kept as text; without one there is no ad.
    if (const std::string* text = templateID.asString()) ad->templateID_ = *text;
    else if (templateID.isNumber()) ad->templateID_ = templateID.stringValue();
    else return nullptr;

    auto imageOptions = imageAdLoaderOptions(options);
    ad->disableImageLoading_ = imageOptions && imageOptions->disableImageLoading();

    if (const platform::Array* assets = dictionary.get("custom_assets").asArray()) {
        for (const platform::Value& entry : *assets) {
            const platform::Dictionary* asset = entry.asDictionary();
            // A malformed entry is skipped on its own and does not fail the ad.
            if (!asset) continue;
            const std::string* name = asset->get("name").asString();
            const std::string* type = asset->get("type").asString();
            if (!name || name->empty() || !type || type->empty()) continue;
            if (*type == "string") {
                // A name given twice keeps its first value.
                if (const std::string* value = asset->get("string_value").asString();
                    value && !ad->availableAssetKeys_.count(*name))
                    ad->stringAssets_.emplace(*name, *value);
                // The name is listed even when the entry has no "string_value". Such a key can be
                // clicked, while stringForKey() gives nullopt for it.
                ad->availableAssetKeys_.insert(*name);
            } else if (*type == "image") {
                const platform::Dictionary* imageDictionary = asset->get("image_value").asDictionary();
                auto image = imageDictionary ? DVANativeAdImage::createWithDictionary(*imageDictionary) : nullptr;
                // Image names are not added to the available keys here; setImageForKey() does that
                // once the image may be used.
                if (!image) continue;
                // A name given twice keeps its first image.
                if (ad->requiredImages_.count(*name) || ad->optionalImages_.count(*name)) continue;
                // The limit counts required and optional images together. One past it is dropped
                // even if marked required, so requiredAssets() does not name it; texts after it
                // are still read.
                if (ad->requiredImages_.size() + ad->optionalImages_.size() == kDVANativeAdMaxImages) continue;
                (image->required() ? ad->requiredImages_ : ad->optionalImages_)[*name] = image;
            }
        }
    }
    if (const platform::Dictionary* video = dictionary.get("video").asDictionary())
        ad->mediaContent_ =
            DVAMediaContent::createWithVideoDictionaryPlaceholderImageVideoOptions(*video, nullptr, videoAdLoaderOptions(options));
    return ad;
}

std::string DVANativeCustomTemplateAd::description() const {
    std::string keys;
    for (const std::string& key : availableAssetKeys()) keys += (keys.empty() ? "" : ", ") + key;
    char address[32];
    // A 64-bit address usually prints in at most 18 characters, so 32 is enough, and snprintf()
    // would cut a longer one short instead of overrunning.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + ", availableAssetKeys:[" + keys + "]>";
}

bool DVANativeCustomTemplateAd::hasValidConfigurationForRequestParameters(const platform::Dictionary& parameters) const {
    if (!DVANativeAd::hasValidConfigurationForRequestParameters(parameters)) return false;
    const platform::Array* ids = parameters.get("custom_template_ids").asArray();
    if (!ids) return false;
    // The match is exact and on text only: template "123" matches "123", but not "0123" or the
    // number 123. An empty list matches nothing.
    return std::any_of(ids->begin(), ids->end(), [this](const platform::Value& id) {
        const std::string* text = id.asString();
        return text && *text == templateID_;
    });
}

std::set<std::string> DVANativeCustomTemplateAd::requiredAssets() const {
    std::set<std::string> names = DVANativeAd::requiredAssets();
    // Only required images are added; optional images and the media asset are not.
    for (const auto& [name, image] : requiredImages_) names.insert(name);
    return names;
}

// ---- Loading ----

void DVANativeCustomTemplateAd::loadAssetsWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    // The base gets the handler before any asset is requested below, so that a load ending at once
    // can be reported.
    DVANativeAd::loadAssetsWithCompletionHandler(std::move(handler));
    if (!shouldLoadAssets()) return;
    // With loading disabled the image objects are published as they are, and their names are not
    // added to the requested assets, so nothing waits for them. The video below is loaded either
    // way.
    if (disableImageLoading_) {
        for (const auto& [name, image] : optionalImages_) setImageForKey(image, name);
        for (const auto& [name, image] : requiredImages_) setImageForKey(image, name);
    } else {
        loadImageAssetsWithImageDictionary(optionalImages_);
        loadImageAssetsWithImageDictionary(requiredImages_);
    }
    if (!mediaContent_) return;
    // The name is registered before the load starts, because the completion reports that same name
    // as finished or failed.
    addAssetWithNameToRequestedAssets(kDVANativeCustomTemplateMediaAssetName);
    // The ad owns the media content, so a strong capture could form a cycle if the content keeps
    // the completion.
    std::weak_ptr<DVANativeCustomTemplateAd> weakSelf = selfTemplateAd();
    mediaContent_->loadVideoWithCompletionHandler([weakSelf](const std::optional<platform::Error>& error) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (error) {
            self->failedToLoadAssetWithName(kDVANativeCustomTemplateMediaAssetName);
            return;
        }
        // The view, the controller and the video key are set up before the asset is reported
        // finished, since that report may end the whole load and expose the ad.
        self->mediaView_ = DVAMediaView::create();
        self->mediaView_->setMediaContent(self->mediaContent_);
        self->videoController_->setInternalVideoController(self->mediaContent_->videoController());
        self->availableAssetKeys_.insert(kDVANativeCustomTemplateVideoAssetKey);
        self->beginObservingVideoClickNotifications();
        self->finishedLoadingAssetWithName(std::string(kDVANativeCustomTemplateMediaAssetName));
    });
}

void DVANativeCustomTemplateAd::loadImageAssetsWithImageDictionary(
    const std::map<std::string, DVANativeAdImagePtr>& images) {
    std::weak_ptr<DVANativeCustomTemplateAd> weakSelf = selfTemplateAd();
    // A completion that runs at once does not disturb this loop, because setImageForKey() writes
    // to imageAssets_ and not to the map being walked.
    for (const auto& [name, image] : images) {
        addAssetWithNameToRequestedAssets(name);
        // The image is captured weakly so that a completion it keeps does not keep the image
        // itself alive.
        std::weak_ptr<DVANativeAdImage> weakImage = image;
        image->loadImageWithCompletionHandler(
            [weakSelf, weakImage, name = name](const std::optional<platform::Error>& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            // After a failure the key stays unavailable: imageForKey() gives null and clicks on it
            // are refused, unless a text has the same name.
            if (error) {
                self->failedToLoadAssetWithName(name);
                return;
            }
            if (auto loaded = weakImage.lock()) self->setImageForKey(loaded, name);
            self->finishedLoadingAssetWithName(name);
        });
    }
}

void DVANativeCustomTemplateAd::setImageForKey(const DVANativeAdImagePtr& image, const std::string& key) {
    imageAssets_[key] = image;
    // The keys form a set, so a name shared by a text and an image is listed once and answers both
    // stringForKey() and imageForKey().
    availableAssetKeys_.insert(key);
}

void DVANativeCustomTemplateAd::adLoaderDidReceiveAd(const std::shared_ptr<DVAAdLoader>& loader) {
    if (!loader) return;
    if (auto delegate = std::dynamic_pointer_cast<DVANativeCustomTemplateAdLoaderDelegate>(loader->delegate()))
        delegate->adLoaderDidReceiveNativeCustomTemplateAd(loader, selfTemplateAd());
}

// ---- Assets ----

std::vector<std::string> DVANativeCustomTemplateAd::availableAssetKeys() const {
    std::vector<std::string> keys(availableAssetKeys_.begin(), availableAssetKeys_.end());
    // Sorts without regard to ASCII case, then by exact text to settle ties. "Zoo", "body", "Body"
    // come out as "Body", "body", "Zoo".
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        const std::string la = platform::asciiLowercased(a), lb = platform::asciiLowercased(b);
        return la != lb ? la < lb : a < b;
    });
    return keys;
}

DVANativeAdImagePtr DVANativeCustomTemplateAd::imageForKey(const std::string& key) const {
    auto found = imageAssets_.find(key);
    return found == imageAssets_.end() ? nullptr : found->second;
}

std::optional<std::string> DVANativeCustomTemplateAd::stringForKey(const std::string& key) const {
    auto found = stringAssets_.find(key);
    // An asset whose value is an empty text gives that empty text; nullopt means no value was
    // stored.
    if (found == stringAssets_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<DVAMediaView> DVANativeCustomTemplateAd::mediaView() const {
    // Stays null until the video load has succeeded, since mediaView_ is made in its completion.
    return mediaContent_ && mediaContent_->hasVideoContent() ? mediaView_ : nullptr;
}

// ---- Clicks and the impression ----

void DVANativeCustomTemplateAd::performClickOnAssetWithKeyCustomClickHandler(const std::string& key,
                                                                            DVANativeAdCustomClickHandler handler) {
    platform::assertIsMainThread();
    // Images count only once published, so one that is still loading cannot be clicked.
    if (!availableAssetKeys_.count(key)) {
        logCustomTemplateMessage(platform::format("Asset is unavailable. Cannot perform click on \"%@\".", {key}));
        return;
    }
    // Without a handler the click goes straight through and leaves a pending custom click
    // untouched.
    if (!handler) {
        performClickOnViewAssetNameEnvironment(nullptr, key, {});
        return;
    }
    // The blocks share this state by pointer, so they can finish their work on it after the ad is
    // gone.
    auto pending = customClickHandler_;
    std::weak_ptr<DVANativeCustomTemplateAd> weakSelf = selfTemplateAd();
    // Where the support page stands now; the lock queue sees it after every
    // earlier click's script has told it which page it ran in.
    const std::uint64_t supportPageLoad = supportPageLoads();
    const bool supportPageGone = supportPageIsGone();
    lockQueue_->async([weakSelf, pending, key, handler = std::move(handler), supportPageLoad, supportPageGone,
                       lockQueue = lockQueue_] {
        if (pending->handler) {
            // A page that ended, or was loaded again, after taking the
            // pending click never answers it.
            const auto& ranIn = pending->supportPageLoad;
            // If the pending click ran in page load 3, its answer is lost once the count is 4, or
            // while it is 3 with the page gone. At 3 with the page present, or with no page
            // reported yet, it still counts as pending and the new click is dropped.
            const bool answerLost =
                ranIn && (*ranIn < supportPageLoad || (*ranIn == supportPageLoad && supportPageGone));
            if (!answerLost) {
                logCustomTemplateMessage("Still processing prior click event. This click event will be ignored.");
                return;
            }
        }
        auto self = weakSelf.lock();
        if (!self) return;
        pending->handler = handler;
        // Cleared so that the previous click's page is not taken for this one's.
        pending->supportPageLoad.reset();
        // The number ties a later report to its click: a report for click 1 that arrives after
        // click 2 was accepted finds the count at 2 and is ignored.
        const std::uint64_t click = ++pending->clicks;
        self->sendClickToSupportPage(key, {{"has_custom_click_handler", true}},
                                     [pending, lockQueue, click](std::optional<std::uint64_t> ranIn) {
            // The report returns to the serial queue because the pending state is read and written
            // only there.
            lockQueue->async([pending, click, ranIn] {
                // An empty handler means the click was already answered, so there is nothing left
                // to update.
                if (pending->clicks != click || !pending->handler) return;
                // A dropped click never reaches the page, so nothing answers it.
                if (!ranIn) pending->handler = nullptr;
                pending->supportPageLoad = ranIn;
            });
        });
    });
}

void DVANativeCustomTemplateAd::handleNativeAdCustomClick(const platform::Notification&) {
    auto pending = customClickHandler_;
    lockQueue_->async([pending] {
        // The handler is taken out before it is scheduled, so a second notification finds none and
        // it runs once. A moved-from function has an unspecified state, hence the explicit null on
        // the next line.
        DVANativeAdCustomClickHandler handler = std::move(pending->handler);
        pending->handler = nullptr;
        pending->supportPageLoad.reset();
        // The handler runs on a later main-queue turn, when the state is already free to accept
        // another click.
        if (handler) platform::DispatchQueue::main()->async([handler] { handler(); });
    });
}

void DVANativeCustomTemplateAd::recordImpression() { recordImpressionWithEnvironment({}); }

void DVANativeCustomTemplateAd::handleVideoClickNotifications(const platform::Notification&) {
    // The video key became available before observing began, so the availability check passes. The
    // null handler makes this an ordinary click.
    performClickOnAssetWithKeyCustomClickHandler(kDVANativeCustomTemplateVideoAssetKey, nullptr);
}

// ---- Observing ----

void DVANativeCustomTemplateAd::beginObservingVideoClickNotifications() {
    platform::ViewPtr view = mediaContent_ ? mediaContent_->mediaView() : nullptr;
    if (!view) return;
    auto center = platform::NotificationCenter::defaultCenter();
    // The earlier view's observation is removed first, so a repeated call does not make one video
    // click count twice.
    if (observedMediaView_) center->removeObserver(this, kDVANativeAdVideoClickNotification, observedMediaView_.get());
    // Holding the view keeps its address valid as the filter for the later removal.
    observedMediaView_ = view;
    std::weak_ptr<DVANativeCustomTemplateAd> weakSelf = selfTemplateAd();
    center->addObserver(std::static_pointer_cast<void>(selfTemplateAd()),
                        [weakSelf](const platform::Notification& notification) {
        if (auto self = weakSelf.lock()) self->handleVideoClickNotifications(notification);
    }, kDVANativeAdVideoClickNotification, view.get());
}

void DVANativeCustomTemplateAd::removeCustomClickObserver() {
    // The ad view is held weakly; if it is already gone, the removal is skipped and only the
    // reference is cleared.
    if (auto old = observedSlotAdView_.lock())
        platform::NotificationCenter::defaultCenter()->removeObserver(this, kDVANativeAdCustomClickNotification,
                                                                      old.get());
    observedSlotAdView_.reset();
}

void DVANativeCustomTemplateAd::setSlot(const DVASlotPtr& slot) {
    // The old view is dropped before the slot changes, so its notifications can no longer answer a
    // click. A null slot, or one without an ad view, leaves nothing observed.
    removeCustomClickObserver();
    DVANativeAd::setSlot(slot);
    std::shared_ptr<platform::View> adView = slot ? slot->adView() : nullptr;
    if (!adView) return;
    observedSlotAdView_ = adView;
    std::weak_ptr<DVANativeCustomTemplateAd> weakSelf = selfTemplateAd();
    // Filtering by this ad view keeps custom click notifications from other slots' views away from
    // this ad's pending handler.
    platform::NotificationCenter::defaultCenter()->addObserver(
        std::static_pointer_cast<void>(selfTemplateAd()),
        [weakSelf](const platform::Notification& notification) {
        if (auto self = weakSelf.lock()) self->handleNativeAdCustomClick(notification);
    }, kDVANativeAdCustomClickNotification, adView.get());
}
