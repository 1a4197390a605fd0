/*
 * Takes one native response through a page in a private slot and returns either the processed
 * configuration with that slot or an error. A response that decodes to an object or array is
 * stored and the page load started; the page's first notification triggers a script call carrying
 * the response, and its second brings back the result. Page answers, load failures and the timeout
 * all meet in one function, where whichever comes first consumes the stored handler and the later
 * ones find nothing to do.
 */
#include "sdk/native/DVAAdPreprocessor.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/values/DVARequestError.h"

std::shared_ptr<DVAAdPreprocessor> DVAAdPreprocessor::createWithAdUnitID(const std::optional<std::string>& adUnitID) {
    platform::assertIsMainThread();
    auto preprocessor = std::shared_ptr<DVAAdPreprocessor>(new DVAAdPreprocessor());
    preprocessor->slot_ = DVASlot::create();
    preprocessor->slot_->setAdLoadDelegate(std::static_pointer_cast<DVASlotAdLoadDelegate>(preprocessor));
    preprocessor->slot_->setAdUnitID(adUnitID);
    // Holding the view keeps its address from being reused while it serves as the sender filter
    // below, so messages from other ad views don't reach this object.
    preprocessor->observedAdView_ = preprocessor->slot_->adView();
    std::weak_ptr<DVAAdPreprocessor> weakSelf = preprocessor;
    auto center = platform::NotificationCenter::defaultCenter();
    const platform::Object* sender = preprocessor->observedAdView_.get();
    // The observer blocks capture weakly: they are removed only in the destructor, which a strong
    // capture would keep from ever running.
    center->addObserver(preprocessor.get(), [weakSelf](const platform::Notification& notification) {
        if (auto self = weakSelf.lock()) self->handleJavaScriptLoadedNotification(notification);
    }, kDVAAdPreprocessorJSLoadedMessage, sender);
    center->addObserver(preprocessor.get(), [weakSelf](const platform::Notification& notification) {
        if (auto self = weakSelf.lock()) self->handlePreprocessorNotification(notification);
    }, kDVAAdPreprocessorPreProcessMessage, sender);
    return preprocessor;
}

DVAAdPreprocessor::~DVAAdPreprocessor() { platform::NotificationCenter::defaultCenter()->removeObserver(this); }

std::string DVAAdPreprocessor::environmentJSONString() {
    return dva_JSONStringPretty(platform::Dictionary{{"sdk_version", kDVANativeAdSDKVersion}}, false, nullptr)
        .value_or("{}");
}

void DVAAdPreprocessor::preprocessNativeAdJSONCompletionHandler(const std::optional<std::string>& json,
                                                               CompletionHandler handler) {
    platform::assertIsMainThread();
    platform::Error decodingError;
    // Text that fails to decode yields the decoder's error. Absent text yields no configuration,
    // no slot and no error, so a handler must not read a missing error as success.
    std::optional<platform::Value> decoded = json ? dva_decodedJSONObjectError(*json, &decodingError) : std::nullopt;
    // Only an object or an array is a response the page can take as a script expression.
    if (!decoded || !(decoded->isDictionary() || decoded->isArray())) {
        std::optional<platform::Error> error;
        if (json) error = decoded ? dva_errorWithCodeDescription(DVAInternalErrorCodeInvalidArgument,
                                                                 std::string("The native response is not a JSON object."))
                                  : decodingError;
        // The handler isn't stored yet, so it is queued directly, and it runs even if the
        // preprocessor is gone by then.
        platform::DispatchQueue::main()->async([handler, error] {
            if (handler) handler(std::nullopt, nullptr, error);
        });
        return;
    }
    // Both fields must be set before loading: the script step reads the text, and a postponed load
    // goes ahead only while a handler is waiting. They hold one response at a time.
    nativeAdJSON_ = json;
    completionHandler_ = std::move(handler);
    loadSupportPage();
}

void DVAAdPreprocessor::loadSupportPage() {
    // The slot would refuse quietly in the background, and not try again by itself.
    std::weak_ptr<DVAAdPreprocessor> weakSelf = selfPreprocessor();
    if (supportPageAwaitingActiveApplication_.waitWhileSlotsLoadNothing([weakSelf] {
            auto self = weakSelf.lock();
            if (self && self->completionHandler_) self->loadSupportPage();
        }))
        return;
    slot_->loadRequest(DVARequest::requestForPageAtURL(DVANativeAd::supportHTMLURL()));
}

void DVAAdPreprocessor::handleJavaScriptLoadedNotification(const platform::Notification&) {
    if (!nativeAdJSON_ || !slot_ || !slot_->adView()) return;
    // The text goes in unquoted, as a script literal: {"a":1} becomes preProcessJsonZmsg({"a":1},
    // {"sdk_version": …}).
    const std::string script = platform::format("dovade.zoro.nativeAds.preProcessJsonZmsg(%@, %@)",
                                                {*nativeAdJSON_, environmentJSONString()});
    slot_->adView()->executeJavaScriptAsynchronouslyFromString(script);
}

void DVAAdPreprocessor::handlePreprocessorNotification(const platform::Notification& notification) {
    // The result is itself JSON text inside the message, hence the second decoding. An array such
    // as [1], accepted as input, is refused here.
    const std::string* success = notification.userInfo.get("success").asString();
    std::optional<platform::Value> decoded = success ? dva_decodedJSONObjectError(*success, nullptr) : std::nullopt;
    // Only a dictionary is an ad configuration; any other answer is an invalid response.
    if (decoded && decoded->isDictionary()) {
        callAndClearCompletionHandlerWithAdConfigurationSlotError(*decoded->asDictionary(), slot_, std::nullopt);
        return;
    }
    callAndClearCompletionHandlerWithAdConfigurationSlotError(
        std::nullopt, nullptr, DVARequestError::errorWithCode(kDVAErrorReceivedInvalidResponse));
}

void DVAAdPreprocessor::callAndClearCompletionHandlerWithAdConfigurationSlotError(
    const std::optional<platform::Dictionary>& configuration, const DVASlotPtr& slot,
    const std::optional<platform::Error>& error) {
    std::weak_ptr<DVAAdPreprocessor> weakSelf = selfPreprocessor();
    // The handler is tested inside the block because two outcomes can be queued before either
    // runs; the first takes it and the second returns.
    platform::DispatchQueue::main()->async([weakSelf, configuration, slot, error] {
        auto self = weakSelf.lock();
        if (!self || !self->completionHandler_) return;
        auto handler = std::move(self->completionHandler_);
        // A moved-from std::function has an unspecified state, so it is emptied explicitly for
        // later checks.
        self->completionHandler_ = nullptr;
        // The slot is passed on; it no longer reports to the preprocessor.
        if (slot) slot->setAdLoadDelegate({});
        handler(configuration, slot, error);
    });
}

bool DVAAdPreprocessor::slotFinishedLoadingAdContent(const DVASlotPtr&) {
    std::weak_ptr<DVAAdPreprocessor> weakSelf = selfPreprocessor();
    // The timer is never cancelled. If the answer is delivered 2 seconds after the page loads, the
    // timer still fires at 5 and finds no handler.
    platform::DispatchQueue::main()->after(kDVAAdPreprocessorTimeout, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->callAndClearCompletionHandlerWithAdConfigurationSlotError(
            std::nullopt, nullptr,
            dva_errorWithCodeDescription(DVAInternalErrorCodeInternalError,
                                         platform::format("Timed out waiting for %@ or %@ ZMSGs.",
                                                          {std::string(kDVAAdPreprocessorJSLoadedMessage),
                                                           std::string(kDVAAdPreprocessorPreProcessMessage)})));
    });
    return true;
}

bool DVAAdPreprocessor::slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) {
    callAndClearCompletionHandlerWithAdConfigurationSlotError(std::nullopt, nullptr, error);
    return true;
}
