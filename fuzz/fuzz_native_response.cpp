// Feeds arbitrary text to what reads a native ad response: the first byte
// sets the loader's image options, the rest is the support page's
// preprocessing answer (the ad configuration, JSON text). The configuration
// names the ad's class; every native ad class is then made from its first ad
// object, checked against request parameters and asked to load its assets
// (images load nowhere: every load of the process fails at once) and held
// until every load has answered.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/native/DVAMediaContent.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/values/DVALoadable.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const bool prepared = [] {
        fuzzsupport::keepOffline();
        // A video's support page loads nowhere: its load time-out answers in a fifth of a second, not ten.
        platform::UserDefaults::standard()->setDoubleForKey(0.2, kDVANativeVideoLoadTimeoutKey);
        return true;
    }();
    (void)prepared;
    auto imageOptions = DVANativeAdImageAdLoaderOptions::create();
    imageOptions->setDisableImageLoading(data[0] & 1);
    imageOptions->setShouldRequestMultipleImages(data[0] & 2);
    const DVAAdLoaderOptionsByClass options{{"DVANativeAdImageAdLoaderOptions", imageOptions}};
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    platform::Error error;
    auto decoded = dva_decodedJSONObjectError(text, &error);
    const platform::Dictionary* configuration = decoded ? decoded->asDictionary() : nullptr;
    if (!configuration) return 0;
    (void)DVANativeAd::classFromAdConfigurationDictionary(*configuration);
    auto first = DVANativeAd::firstAdObjectInAdConfigurationDictionary(*configuration);
    if (!first) return 0;
    const platform::Dictionary requestParameters{{"custom_template_ids", platform::Array{"10063170", "1"}}};
    auto pending = std::make_shared<int>(0);
    // The ads live until their loads have answered: a load reports only to an ad still held.
    std::vector<std::shared_ptr<DVANativeAd>> ads;
    for (const char* type : {kDVAAdLoaderTypeContent, kDVAAdLoaderTypeAppInstall, kDVAAdLoaderTypeCustomTemplate}) {
        auto adClass = DVANativeAdClassForAdTypeCode(type);
        auto ad = adClass ? adClass->createWithDictionaryOptions(*first, options) : nullptr;
        if (!ad) continue;
        (void)ad->description();
        (void)ad->hasValidConfigurationForRequestParameters(requestParameters);
        ++*pending;
        ad->loadAssetsWithCompletionHandler([pending](const std::optional<platform::Error>&) { --*pending; });
        ads.push_back(ad);
    }
    // The loads end (in failure) on later main-queue turns; every one must answer.
    if (!platform::RunLoop::main().runUntil([&] { return *pending == 0; }, 20)) std::abort();
    return 0;
}
