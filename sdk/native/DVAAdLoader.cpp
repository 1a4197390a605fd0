/*
 * Loads ads of the requested types and hands each one to the delegate. loadRequest collects every
 * requested class's parameters and gives the slot a copy of the request; the slot's response is
 * then diverted to a preprocessor, whose configuration selects the ad class. The ad made from it
 * loads its assets before delivery. adPreprocessors_ and nativeAds_ own the objects while that
 * work is pending, because the callbacks hold them and the loader only weakly. Requested classes
 * also decide which delegates are accepted, both when one is set and again at delivery.
 */
#include "sdk/native/DVAAdLoader.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/native/DVAAdPreprocessor.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/native/DVANativeAppInstallAd.h"
#include "sdk/native/DVANativeContentAd.h"
#include "sdk/native/DVANativeCustomTemplateAd.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/values/DVAAdSize.h"
#include "sdk/values/DVAAdType.h"
#include "sdk/values/DVACorrelatorAdLoaderOptions.h"
#include "sdk/values/DVARequestError.h"

#include <algorithm>
#include <cxxabi.h>
#include <typeinfo>

// ---- The registry ----

namespace {
// The ad types that floors above the native ads add (the ad manager banner),
// registered at start-up, before any loader is made; read-only afterwards.
struct RegisteredLoadableClass {
    std::string adTypeCode;
    DVALoadableClassPtr adClass;
    std::function<bool(const DVALoadable&)> isOfClass;
};
// A function-local static is built at first use, so a registration made during another file's
// static initialisation finds the list ready.
std::vector<RegisteredLoadableClass>& registeredLoadableClasses() {
    static std::vector<RegisteredLoadableClass> classes;
    return classes;
}
} // namespace

// The first registration of a code wins and a repeat is ignored. The lookups test the built-in
// native classes before this list, so registering one of their codes does not replace them.
void DVARegisterLoadableClass(std::string adTypeCode, DVALoadableClassPtr adClass,
                              std::function<bool(const DVALoadable&)> isOfClass) {
    auto& classes = registeredLoadableClasses();
    for (const auto& known : classes)
        if (known.adTypeCode == adTypeCode) return;
    classes.push_back({std::move(adTypeCode), adClass, std::move(isOfClass)});
}

DVALoadableClassPtr DVANativeAdClassForAdTypeCode(std::string_view adType) {
    if (adType == kDVAAdLoaderTypeContent) return DVANativeContentAd::adClass();
    if (adType == kDVAAdLoaderTypeAppInstall) return DVANativeAppInstallAd::adClass();
    if (adType == kDVAAdLoaderTypeCustomTemplate) return DVANativeCustomTemplateAd::adClass();
    for (const auto& registered : registeredLoadableClasses())
        if (registered.adTypeCode == adType) return registered.adClass;
    return nullptr;
}

// Goes by the object's actual type, the native kinds first and then the registered ones in order.
// A null or unknown ad gives nullptr, which the conformance check below treats as a refusal.
DVALoadableClassPtr DVALoadableClassOfAd(const std::shared_ptr<DVALoadable>& ad) {
    if (std::dynamic_pointer_cast<DVANativeAppInstallAd>(ad)) return DVANativeAppInstallAd::adClass();
    if (std::dynamic_pointer_cast<DVANativeContentAd>(ad)) return DVANativeContentAd::adClass();
    if (std::dynamic_pointer_cast<DVANativeCustomTemplateAd>(ad)) return DVANativeCustomTemplateAd::adClass();
    if (ad)
        for (const auto& registered : registeredLoadableClasses())
            if (registered.isOfClass(*ad)) return registered.adClass;
    return nullptr;
}

DVALoadableClassPtr DVANativeAdClassForAdTypeAndCode(std::string_view type, std::int64_t code) {
    if (type != "native") return nullptr;
    if (code == 1) return DVANativeContentAd::adClass();
    if (code == 2) return DVANativeAppInstallAd::adClass();
    if (code == 3) return DVANativeCustomTemplateAd::adClass();
    return nullptr;
}

namespace {
// Supplies the delegate's name for the error text. A delegate that is no platform::Object is named
// by its demangled C++ type, or by the raw type name if demangling fails.
std::string classNameOf(const DVAAdLoaderDelegate& delegate) {
    if (auto object = dynamic_cast<const platform::Object*>(&delegate)) return object->className();
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(delegate).name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : typeid(delegate).name();
    // __cxa_demangle allocates its result with malloc and leaves it to the caller. The text was
    // copied above, and free accepts the null of a failed call.
    std::free(demangled);
    return name;
}
} // namespace

// A missing delegate or class counts as not conforming. The error is written only on refusal and
// only if the caller passed a place for it; on success it stays as it was.
bool DVACheckDelegateConformsToAdClassProtocol(const std::shared_ptr<DVAAdLoaderDelegate>& delegate,
                                               DVALoadableClassPtr adClass, platform::Error* error) {
    if (delegate && adClass && adClass->delegateAdoptsRequiredProtocol(*delegate)) return true;
    if (error) {
        const std::string protocol = adClass ? adClass->requiredDelegateProtocol() : std::string("(null)");
        *error = dva_errorWithCodeDescription(
            DVAInternalErrorCodeInvalidArgument,
            platform::format("Delegate does not conform to the required protocol, %@. Add %@ to %@'s protocol list.",
                             {protocol, protocol, delegate ? classNameOf(*delegate) : std::string("(null)")}));
    }
    return false;
}

// ---- Creation ----

std::shared_ptr<DVAAdLoader> DVAAdLoader::createWithAdUnitIDRootViewControllerAdTypesOptions(
    const std::optional<std::string>& adUnitID, const platform::ViewControllerPtr& rootViewController,
    const std::vector<std::string>& adTypes, const std::vector<platform::ObjectPtr>& options) {
    platform::assertIsMainThread();
    auto loader = std::shared_ptr<DVAAdLoader>(new DVAAdLoader());
    loader->adLoaderConfiguration_ = DVAAdLoaderConfiguration::createWithAdTypesOptions(adTypes, options);
    loader->adUnitID_ = adUnitID;
    loader->rootViewController_ = rootViewController;
    loader->slot_ = DVASlot::create();
    // The slot takes shared pointers to the loader, which do not exist while a constructor runs,
    // so the wiring is done here in the factory.
    loader->slot_->setSlotDelegate(std::static_pointer_cast<DVASlotDelegate>(loader));
    loader->slot_->setAdResponseDelegate(std::static_pointer_cast<DVASlotAdResponseDelegate>(loader));
    loader->slot_->setAdLoadDelegate(std::static_pointer_cast<DVASlotAdLoadDelegate>(loader));
    loader->slot_->setAdUnitID(adUnitID);
    // Stays null unless the options hold an entry under this class name and of this type; the slot
    // is given the result either way.
    std::shared_ptr<DVACorrelator> correlator;
    if (loader->adLoaderConfiguration_) {
        const DVAAdLoaderOptionsByClass byClass = loader->adLoaderConfiguration_->options();
        if (auto found = byClass.find("DVACorrelatorAdLoaderOptions"); found != byClass.end())
            if (auto option = std::dynamic_pointer_cast<DVACorrelatorAdLoaderOptions>(found->second))
                correlator = option->correlator();
    }
    loader->slot_->setCorrelator(correlator);
    if (loader->slot_->adView()) loader->slot_->adView()->configureAsBannerAdView();
    // bounds() falls back on this ad type's size when the requested classes name no valid one.
    loader->slot_->setAdTypeAndReloadRequest(DVAAdType::bannerAdTypeForSize(kDVAAdSizeBanner), false);
    return loader;
}

void DVAAdLoader::setDelegate(const std::shared_ptr<DVAAdLoaderDelegate>& delegate) {
    platform::assertIsMainThread();
    // A delegate that has gone locks to null and would look equal to a null argument, so the
    // expired test sends that case on to the reset.
    if (delegate == delegate_.lock() && !delegate_.expired()) return;
    if (!delegate) {
        delegate_.reset();
        return;
    }
    if (adLoaderConfiguration_) {
        for (DVALoadableClassPtr adClass : adLoaderConfiguration_->adTypeClasses()) {
            platform::Error error;
            // The delegate must suit every requested class. One mismatch logs the reason and
            // leaves the previous delegate in place.
            if (!DVACheckDelegateConformsToAdClassProtocol(delegate, adClass, &error)) {
                DVALogger::sharedInstance()->logPublicMessage(error.localizedDescription());
                return;
            }
        }
    }
    delegate_ = delegate;
}

// ---- Loading ----

void DVAAdLoader::failLater(const platform::Error& error) {
    // Reports on a later turn of the main queue, so the delegate is not called from inside
    // loadRequest. If the loader has gone by then, the failure is dropped.
    std::weak_ptr<DVAAdLoader> weakSelf = selfLoader();
    platform::DispatchQueue::main()->async([weakSelf, error] {
        if (auto self = weakSelf.lock()) self->handleFailedRequestWithRequestError(error);
    });
}

void DVAAdLoader::loadRequest(const DVARequestPtr& request) {
    platform::assertIsMainThread();
    auto self = selfLoader();
    if (!adLoaderConfiguration_ || adLoaderConfiguration_->adTypeClasses().empty()) {
        failLater(DVARequestError::errorWithCodeRequestHTTPStatusCodeCustomMessage(kDVAErrorInvalidRequest, request, 0,
                                                                                  std::string(kDVAAdLoaderNoAdTypesMessage)));
        return;
    }
    platform::Array formatParameters;
    platform::Dictionary classParameters;
    for (DVALoadableClassPtr adClass : adLoaderConfiguration_->adTypeClasses()) {
        platform::Error refusal;
        // One class's refusal fails the whole load, before the slot or the stored parameters are
        // touched.
        if (!adClass->canInitWithAdLoaderError(self, &refusal)) {
            failLater(DVARequestError::errorWithCodeUnderlyingError(kDVAErrorInvalidRequest, refusal));
            return;
        }
        platform::Dictionary parameters = adClass->requestParametersForAdLoader(self);
        // A class without parameters appears in neither collection. The array goes out with the
        // request; the dictionary, keyed by class name, is kept to check the response against.
        if (parameters.empty()) continue;
        formatParameters.push_back(parameters);
        classParameters.set(adClass->name(), parameters);
    }
    adLoaderConfiguration_->setAdClassRequestParameters(classParameters);
    // The settings below go on a copy, so the caller's request stays as it was. A null request
    // becomes a new one.
    DVARequestPtr loading = request ? request->copy() : DVARequest::request();
    loading->setFormatParameters(formatParameters);
    loading->setResponseType(DVAAdResponseType::Native);
    loading->setAdConfigurationParameters(adLoaderConfiguration_->requestParameters());
    loadOnSlot(loading);
}

void DVAAdLoader::loadOnSlot(const DVARequestPtr& request) {
    // The slot would drop this load quietly, and the delegate would never hear of it.
    std::weak_ptr<DVAAdLoader> weakSelf = selfLoader();
    // True means the load has been put off: the closure comes back to this method later and asks
    // again. It holds the loader weakly, so waiting does not keep it alive.
    if (loadAwaitingActiveApplication_.waitWhileSlotsLoadNothing([weakSelf, request] {
            if (auto self = weakSelf.lock()) self->loadOnSlot(request);
        }))
        return;
    slot_->loadRequest(request);
}

// ---- Responses ----

std::optional<bool> DVAAdLoader::slotShouldProcessAdResponseError(const DVASlotPtr&, const std::shared_ptr<DVAAd>& ad,
                                                                  platform::Error* error) {
    platform::assertIsMainThread();
    auto preprocessor = DVAAdPreprocessor::createWithAdUnitID(adUnitID_);
    if (!preprocessor) {
        if (error)
            *error = DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError,
                                                                 std::string(kDVAAdLoaderPreprocessorFailedMessage));
        return false;
    }
    // This entry owns the preprocessor, since the completion holds it only weakly. It is added
    // before the work starts, so that adPreprocessorDidFinish finds it to remove however soon the
    // completion comes.
    adPreprocessors_.push_back(preprocessor);
    std::weak_ptr<DVAAdLoader> weakSelf = selfLoader();
    std::weak_ptr<DVAAdPreprocessor> weakPreprocessor = preprocessor;
    preprocessor->preprocessNativeAdJSONCompletionHandler(
        ad ? ad->adHTML() : std::nullopt,
        [weakSelf, weakPreprocessor](const std::optional<platform::Dictionary>& configuration, const DVASlotPtr& slot,
                                     const std::optional<platform::Error>&) {
        auto self = weakSelf.lock();
        if (!self) return;
        // The error argument is ignored: a failure shows as a missing configuration.
        self->adPreprocessorDidFinish(weakPreprocessor.lock(), configuration, slot);
    });
    // False with the error left alone: the preprocessor has taken over the response, and its
    // outcome reaches the delegate through adPreprocessorDidFinish.
    return false;
}

void DVAAdLoader::adPreprocessorDidFinish(const std::shared_ptr<DVAAdPreprocessor>& preprocessor,
                                          const std::optional<platform::Dictionary>& configuration,
                                          const DVASlotPtr& slot) {
    platform::assertIsMainThread();
    // A failed preprocessing yields no class, and so an invalid response.
    DVALoadableClassPtr adClass = configuration ? DVANativeAd::classFromAdConfigurationDictionary(*configuration) : nullptr;
    std::shared_ptr<DVANativeAd> ad;
    // A response of a class that was not requested makes no ad, and ends as an invalid response
    // like one that cannot be parsed.
    if (adClass && adLoaderConfiguration_ && adLoaderConfiguration_->hasAdTypeClass(adClass)) {
        if (auto dictionary = DVANativeAd::firstAdObjectInAdConfigurationDictionary(*configuration))
            ad = adClass->createWithDictionaryOptions(*dictionary, adLoaderConfiguration_->options());
    }
    if (ad) {
        // Held in a local because the pointer below refers into it. A class that had no parameters
        // in loadRequest has no entry here and is checked against an empty dictionary.
        const platform::Dictionary stored = adLoaderConfiguration_->adClassRequestParameters();
        const platform::Dictionary* dictionary = stored.get(adClass->name()).asDictionary();
        if (!ad->hasValidConfigurationForRequestParameters(dictionary ? *dictionary : platform::Dictionary())) ad.reset();
    }
    if (ad) {
        // The slot is the one the preprocessor delivered, which need not be slot_.
        ad->setSlot(slot);
        loadAssetsForNativeAd(ad);
    } else {
        handleFailedRequestWithRequestError(DVARequestError::errorWithCode(kDVAErrorReceivedInvalidResponse));
    }
    // Ends the ownership begun in slotShouldProcessAdResponseError, after success and failure
    // alike. The caller's locked pointer keeps the preprocessor alive until its completion has
    // returned.
    adPreprocessors_.erase(std::remove(adPreprocessors_.begin(), adPreprocessors_.end(), preprocessor),
                           adPreprocessors_.end());
}

void DVAAdLoader::loadAssetsForNativeAd(const std::shared_ptr<DVANativeAd>& ad) {
    platform::assertIsMainThread();
    // The list owns the ad while its assets load, because the completion below holds it weakly;
    // without this entry the ad could vanish before it is delivered.
    nativeAds_.push_back(ad);
    ad->setAdUnitID(adUnitID_);
    ad->setRootViewController(rootViewController_.lock());
    std::weak_ptr<DVAAdLoader> weakSelf = selfLoader();
    std::weak_ptr<DVANativeAd> weakAd = ad;
    ad->loadAssetsWithCompletionHandler([weakSelf, weakAd](const std::optional<platform::Error>& error) {
        auto self = weakSelf.lock();
        auto loaded = weakAd.lock();
        if (!self || !loaded) return;
        if (error) {
            // The failed ad is let go before the delegate hears of it. The delegate gets a general
            // internal error; the asset error's own details are not passed on.
            self->nativeAds_.erase(std::remove(self->nativeAds_.begin(), self->nativeAds_.end(), loaded),
                                   self->nativeAds_.end());
            self->handleFailedRequestWithRequestError(DVARequestError::errorWithCodeCustomMessage(
                kDVAErrorInternalError, std::string(kDVAAdLoaderAssetsFailedMessage)));
            return;
        }
        self->adDidFinishLoadingAssets(loaded);
    });
}

void DVAAdLoader::adDidFinishLoadingAssets(const std::shared_ptr<DVANativeAd>& ad) {
    platform::assertIsMainThread();
    // The ad leaves the list only after this call: the list keeps it alive until the delegate has it.
    auto keep = ad;
    // Removed before delivery, with keep holding the ad, so a delegate that starts another load
    // from its callback finds this ad already off the list.
    nativeAds_.erase(std::remove(nativeAds_.begin(), nativeAds_.end(), ad), nativeAds_.end());
    loadableDidFinishLoadingAssets(ad);
}

void DVAAdLoader::loadableDidFinishLoadingAssets(const std::shared_ptr<DVALoadable>& ad) {
    platform::assertIsMainThread();
    platform::Error error;
    // Checked again because the delegate is held weakly and may have changed or gone since it was
    // set. With no delegate the check fails, and the failure handler then returns without a word.
    // Mediated ads are delivered through here too.
    if (DVACheckDelegateConformsToAdClassProtocol(delegate(), DVALoadableClassOfAd(ad), &error)) {
        ad->adLoaderDidReceiveAd(selfLoader());
        return;
    }
    handleFailedRequestWithRequestError(DVARequestError::errorWithCodeUnderlyingError(kDVAErrorInvalidRequest, error));
}

// The common end of failures: without a delegate nothing happens, and a missing error is replaced
// by an internal one.
void DVAAdLoader::handleFailedRequestWithRequestError(const std::optional<platform::Error>& error) {
    auto receiver = delegate();
    if (!receiver) return;
    receiver->adLoaderDidFailToReceiveAdWithError(
        selfLoader(), error ? *error : platform::Error(DVARequestError::errorWithCode(kDVAErrorInternalError)));
}

// ---- Slot delegates ----

bool DVAAdLoader::slotFinishedLoadingAdContent(const DVASlotPtr&) { return true; }

bool DVAAdLoader::slotDidFailToLoadAdContentWithError(const DVASlotPtr&, const platform::Error& error) {
    handleFailedRequestWithRequestError(error);
    return true;
}

// Joins the "sz_array" entries of the requested classes in class order, duplicates included.
// Classes without such an array add nothing, and without a configuration the result is an empty
// array, not nullopt.
std::optional<platform::Array> DVAAdLoader::validAdSizes() {
    platform::Array sizes;
    if (!adLoaderConfiguration_) return sizes;
    auto self = selfLoader();
    for (DVALoadableClassPtr adClass : adLoaderConfiguration_->adTypeClasses()) {
        // Kept while its sizes are read.
        const platform::Dictionary parameters = adClass->requestParametersForAdLoader(self);
        if (const platform::Array* entries = parameters.get("sz_array").asArray())
            sizes.insert(sizes.end(), entries->begin(), entries->end());
    }
    return sizes;
}

std::optional<platform::Rect> DVAAdLoader::bounds() {
    platform::Array sizes = validAdSizes().value_or(platform::Array());
    // Only the first listed size counts. If there is none or it is invalid, the slot's ad type
    // decides, which creation set to the banner size; without a slot or type a default-made size
    // is used. The origin is always 0, 0.
    DVAAdSize size = sizes.empty() ? kDVAAdSizeInvalid : DVAAdSizeFromValue(sizes.front());
    if (!DVAAdSizeIsValid(size)) size = slot_ && slot_->adType() ? slot_->adType()->adSize() : DVAAdSize{};
    return platform::Rect(platform::Point{0, 0}, DVACGSizeFromAdSize(size));
}
